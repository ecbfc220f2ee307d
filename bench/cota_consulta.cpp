// The floor under `vk-installer call consulta` on an up-to-date install: only what no status
// query can skip. Reads the block manifest from a file, parses it with nlohmann::json and
// queries the size of each block file under <carpeta>/blocks; no network, no signature, no
// strict reading, no binaries. Prints what it found and its peak memory.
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

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "uso: cota-consulta <index.vk> <carpeta>\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string texto{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const auto manifest = nlohmann::json::parse(texto, nullptr, false);
    if (manifest.is_discarded()) {
        fmt::print(stderr, "{}: JSON inválido\n", argv[1]);
        return 1;
    }
    const std::filesystem::path bloques = std::filesystem::path(argv[2]) / "blocks";
    std::uint64_t total = 0, presentes = 0;
    for (const auto& b : manifest.at("blocks")) {
        ++total;
        std::error_code ec;
        const auto tam = std::filesystem::file_size(
            bloques / fmt::format("{:08}.vkb", b.at("seq").get<std::uint32_t>()), ec);
        if (!ec && tam == b.at("size").get<std::uint64_t>()) ++presentes;
    }
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    fmt::print("bloques {} presentes {} pico {} KiB\n", total, presentes, uso.ru_maxrss);
    return 0;
}
