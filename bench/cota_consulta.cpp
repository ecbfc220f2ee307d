// The floor under `vk-installer call consulta` on an up-to-date install: only what no status
// query can skip. Reads the block manifest from a file, walks it with nlohmann::json's event
// reader (no document tree: only each block's number and size are kept) and queries the size
// of each block file under <carpeta>/blocks; no network, no signature, no strict reading, no
// binaries. Prints what it found and its peak memory.
//
//   cota-consulta <index.vk> <install folder>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;

// Collects (seq, size) of each record of the top-level "blocks" array (object form, as the
// publisher writes it); everything else is only walked.
struct Bloques : nlohmann::json_sax<json> {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> lista;
    int profundidad = 0;
    bool en_bloques = false;
    std::string clave;

    bool numero(std::uint64_t v) {
        if (en_bloques && profundidad == 3) {
            if (clave == "seq") lista.back().first = static_cast<std::uint32_t>(v);
            if (clave == "size") lista.back().second = v;
        }
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t v) override { return numero(v); }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++profundidad;
        if (en_bloques && profundidad == 3) lista.emplace_back();
        return true;
    }
    bool end_object() override {
        --profundidad;
        return true;
    }
    bool start_array(std::size_t) override {
        ++profundidad;
        en_bloques = profundidad == 2 && clave == "blocks";
        return true;
    }
    bool end_array() override {
        if (profundidad == 2) en_bloques = false;
        --profundidad;
        return true;
    }
    bool key(string_t& k) override {
        clave = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "uso: cota-consulta <index.vk> <carpeta>\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string texto{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    Bloques bloques;
    if (!json::sax_parse(texto, &bloques)) {
        fmt::print(stderr, "{}: JSON inválido\n", argv[1]);
        return 1;
    }
    const std::filesystem::path carpeta = std::filesystem::path(argv[2]) / "blocks";
    std::uint64_t presentes = 0;
    for (const auto& [seq, tam_esperado] : bloques.lista) {
        std::error_code ec;
        const auto tam = std::filesystem::file_size(carpeta / fmt::format("{:08}.vkb", seq), ec);
        if (!ec && tam == tam_esperado) ++presentes;
    }
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    fmt::print("bloques {} presentes {} pico {} KiB\n", bloques.lista.size(), presentes,
               uso.ru_maxrss);
    return 0;
}
