// What a player downloads after a small edit of the game: `vk-publish repo` with the stable
// layout (files keep their places) beside the same release laid out afresh in path order
// (--repack), for a few edits of one file in the middle of a generated game.
//
//   vk-bench-parches [--mb N] [--bloque BYTES] [--carpeta DIR [--solo-juego]]
//
// Generates a game of about N MB (default 1024) of many files of mixed sizes under DIR/juego
// (a temporary folder by default, removed at the end; with --solo-juego only that, for other
// benchmarks to work on the same game), publishes it once, then for each edit
// runs a dry run of both layouts against that depot and undoes the edit. Prints, per edit,
// the size of the changed file, the bar (that size rounded up to blocks plus two blocks) and
// the bytes of changed blocks of each layout.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "firmar.hpp"
#include "repo.hpp"

namespace fs = std::filesystem;
using namespace vk::publicar;

namespace {

struct Azar {
    std::uint64_t x;
    std::uint64_t operator()() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

void escribir(const fs::path& ruta, std::uint64_t tam, Azar& azar) {
    fs::create_directories(ruta.parent_path());
    std::FILE* f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) {
        std::perror(ruta.c_str());
        std::exit(1);
    }
    std::vector<std::uint64_t> buf(1 << 17);
    while (tam > 0) {
        for (auto& w : buf)
            w = azar();
        const auto n = static_cast<size_t>(std::min<std::uint64_t>(tam, buf.size() * 8));
        std::fwrite(buf.data(), 1, n, f);
        tam -= n;
    }
    std::fclose(f);
}

std::string leer(const fs::path& ruta) {
    std::string s(fs::file_size(ruta), '\0');
    std::FILE* f = std::fopen(ruta.c_str(), "rb");
    if (f == nullptr || std::fread(s.data(), 1, s.size(), f) != s.size()) std::exit(1);
    std::fclose(f);
    return s;
}

void poner(const fs::path& ruta, const std::string& s) {
    std::FILE* f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) std::exit(1);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
}

// Many small files, fewer middle-sized ones, a few large ones: about `total` bytes in all.
// Returns the relative paths, in the order written.
std::vector<std::string> generar(const fs::path& juego, std::uint64_t total) {
    Azar azar{0x9e3779b97f4a7c15ull};
    std::vector<std::string> rutas;
    std::uint64_t hecho = 0;
    for (int i = 0; hecho < total; ++i) {
        const std::uint64_t r = azar() % 100;
        std::uint64_t tam = r < 70   ? 1024 + azar() % (64 << 10)
                            : r < 95 ? (256 << 10) + azar() % (4 << 20)
                                     : (16 << 20) + azar() % (48 << 20);
        tam = std::min(tam, total - hecho);
        const std::string rel = fmt::format("d{:02}/f{:05}.dat", i % 37, i);
        escribir(juego / rel, tam, azar);
        rutas.push_back(rel);
        hecho += tam;
    }
    return rutas;
}

std::string mib(std::uint64_t b) {
    return fmt::format("{:.2f}", static_cast<double>(b) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = 1024, bloque = kTamBloquePorDefecto;
    fs::path carpeta;
    bool solo_juego = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool con_valor = i + 1 < argc;
        if (a == "--solo-juego")
            solo_juego = true;
        else if (a == "--mb" && con_valor)
            mb = std::stoull(argv[++i]);
        else if (a == "--bloque" && con_valor)
            bloque = std::stoull(argv[++i]);
        else if (a == "--carpeta" && con_valor)
            carpeta = argv[++i];
        else {
            fmt::print(stderr,
                       "uso: vk-bench-parches [--mb N] [--bloque BYTES] "
                       "[--carpeta DIR [--solo-juego]]\n");
            return 2;
        }
    }
    const bool propia = carpeta.empty();
    if (propia && solo_juego) {
        fmt::print(stderr, "vk-bench-parches: --solo-juego necesita --carpeta\n");
        return 2;
    }
    if (propia) {
        std::string plantilla = (fs::temp_directory_path() / "vk-bench-parches-XXXXXX").string();
        if (::mkdtemp(plantilla.data()) == nullptr) return 1;
        carpeta = plantilla;
    }
    const fs::path juego = carpeta / "juego", deposito = carpeta / "deposito";
    const auto rutas = generar(juego, mb << 20);
    if (solo_juego) return 0;
    if (!generar_par(carpeta / "claves", "repo")) return 1;

    OpcionesRepo o;
    o.juego = juego;
    o.deposito = deposito;
    o.version = 1;
    o.tam_bloque = bloque;
    o.clave = carpeta / "claves" / "repo.pem";
    const auto t0 = std::chrono::steady_clock::now();
    auto v1 = publicar_repo(o);
    if (!v1) {
        fmt::print(stderr, "{:#}\n", v1.error());
        return 1;
    }
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fmt::print("game: {} files, {} MiB, blocks of {} KiB ({} blocks); first publish {:.1f} s\n\n",
               rutas.size(), mib(v1->bytes), bloque >> 10, v1->objetos.size(), segundos);

    // The edited file: the first of at least 1 MiB past the middle of the path order.
    std::vector<std::string> ordenadas = rutas;
    std::sort(ordenadas.begin(), ordenadas.end());
    std::string elegido;
    for (size_t i = ordenadas.size() / 2; i < ordenadas.size() && elegido.empty(); ++i) {
        if (fs::file_size(juego / ordenadas[i]) >= (1 << 20)) elegido = ordenadas[i];
    }
    if (elegido.empty()) elegido = ordenadas[ordenadas.size() / 2];
    const fs::path f = juego / elegido;
    const std::string original = leer(f);
    const std::string otro = elegido + ".nuevo";  // next to it in path order

    struct Edicion {
        const char* nombre;
        std::function<std::uint64_t()> hacer;  // returns the changed file's size
        std::function<void()> deshacer;
    };
    const std::vector<Edicion> ediciones = {
        {"insert 1 byte at the start",
         [&] {
             poner(f, "!" + original);
             return original.size() + 1;
         },
         [&] { poner(f, original); }},
        {"append 64 KiB",
         [&] {
             poner(f, original + std::string(64 << 10, 'a'));
             return original.size() + (64 << 10);
         },
         [&] { poner(f, original); }},
        {"shrink to half",
         [&] {
             poner(f, original.substr(0, original.size() / 2));
             return original.size() / 2;
         },
         [&] { poner(f, original); }},
        {"add a 3 MiB file",
         [&] {
             fs::create_directories((juego / otro).parent_path());
             poner(juego / otro, std::string(3 << 20, 'n'));
             return std::uint64_t{3 << 20};
         },
         [&] { fs::remove(juego / otro); }},
        {"remove the file",
         [&] {
             fs::remove(f);
             return std::uint64_t{0};
         },
         [&] { poner(f, original); }},
        {"rename the file",
         [&] {
             fs::rename(f, juego / "a-renombrado.dat");  // to the front of path order
             return original.size();
         },
         [&] { fs::rename(juego / "a-renombrado.dat", f); }},
    };

    fmt::print("edited file: {} ({} MiB)\n\n", elegido, mib(original.size()));
    fmt::print("{:<28} {:>10} {:>10} {:>16} {:>16} {:>8}\n", "edit", "file MiB", "bar MiB",
               "stable MiB", "path order MiB", "ratio");
    o.simulacro = true;
    o.clave.clear();
    o.version = 2;
    for (const auto& e : ediciones) {
        const std::uint64_t tam = e.hacer();
        o.reempaquetar = false;
        auto estable = publicar_repo(o);
        o.reempaquetar = true;
        auto de_corrido = publicar_repo(o);
        e.deshacer();
        if (!estable || !de_corrido) {
            fmt::print(stderr, "{:#}\n", (!estable ? estable : de_corrido).error());
            return 1;
        }
        const std::uint64_t cota = (tam + bloque - 1) / bloque * bloque + 2 * bloque;
        const double ratio = estable->bytes_a_bajar == 0
                                 ? 0.0
                                 : static_cast<double>(de_corrido->bytes_a_bajar) /
                                       static_cast<double>(estable->bytes_a_bajar);
        fmt::print("{:<28} {:>10} {:>10} {:>16} {:>16} {:>8}{}\n", e.nombre, mib(tam), mib(cota),
                   mib(estable->bytes_a_bajar), mib(de_corrido->bytes_a_bajar),
                   estable->bytes_a_bajar == 0 ? std::string("-") : fmt::format("{:.1f}x", ratio),
                   estable->bytes_a_bajar <= cota ? "" : "  OVER THE BAR");
    }
    if (propia) fs::remove_all(carpeta);
    return 0;
}
