/*
 * Tests comprobar_archivos on real files in a temporary folder: the state given to each file, the
 * byte total passed to al_medir and the hechos counter, with one and with several workers. Further
 * cases cover more files than one metadata run spread over two folders, files changed between the
 * metadata pass and the hashing pass, and an empty list.
 */
#include "lib/comprobacion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::bytes_de_prueba;
using prueba::escribir_archivo;

TEST(ComprobarArchivos, CadaArchivoPorSuTamanoYSuContenido) {
    prueba::CarpetaTemporal dir;
    // Larger than one read, so a file is hashed in several pieces.
    const std::string grande = bytes_de_prueba(kLecturaComprobacion * 2 + 123, 1);
    const std::string chico = bytes_de_prueba(5000, 2);
    std::string cambiado = grande;
    // Flips one bit inside the second read, so the size still matches and only the digest can
    // tell.
    cambiado[kLecturaComprobacion + 7] ^= 1;

    struct Caso {
        std::string nombre;
        std::optional<std::string> contenido;  // none: nothing at the path
        std::string esperado;
        EstadoArchivo estado;
    };
    const std::vector<Caso> casos = {
        {"bien", grande, grande, EstadoArchivo::bien},
        {"chico", chico, chico, EstadoArchivo::bien},
        // Around one read: what is asked for past the expected end must not cost a byte.
        {"una lectura", grande.substr(0, kLecturaComprobacion),
         grande.substr(0, kLecturaComprobacion), EstadoArchivo::bien},
        {"una lectura menos uno", grande.substr(0, kLecturaComprobacion - 1),
         grande.substr(0, kLecturaComprobacion - 1), EstadoArchivo::bien},
        {"vacio", std::string(), std::string(), EstadoArchivo::bien},
        {"falta", std::nullopt, chico, EstadoArchivo::falta},
        {"corto", chico.substr(0, 4999), chico, EstadoArchivo::distinto},
        {"largo", chico + "x", chico, EstadoArchivo::distinto},
        {"un byte en medio", cambiado, grande, EstadoArchivo::distinto},
    };
    std::vector<ArchivoAComprobar> archivos;
    // A deque keeps each string in place as more are added, so the string_view held in `archivos`
    // stays valid; a vector could move them.
    std::deque<std::string> hashes;  // what `archivos` points to
    std::uint64_t por_hashear = 0;
    for (const Caso& c : casos) {
        if (c.contenido) escribir_archivo(dir / c.nombre, *c.contenido);
        hashes.push_back(blake3_hex(c.esperado));
        archivos.push_back({(dir / c.nombre).native(), c.esperado.size(), hashes.back()});
        // Only files of the expected size reach hashing, so "falta", "corto" and "largo" add
        // nothing, while the changed byte, being the same size, does.
        if (c.contenido && c.contenido->size() == c.esperado.size())
            por_hashear += c.esperado.size();
    }
    // Neither a folder nor a pipe is opened: a pipe would never end.
    fs::create_directory(dir / "carpeta");
    const std::string vacio = blake3_hex("");
    // A folder is not a regular file, so it is "distinto" without being opened; its size 0 and
    // empty-input hash leave its kind as the only difference.
    archivos.push_back({(dir / "carpeta").native(), 0, vacio});
#ifndef _WIN32
    // A named pipe would block any read, so passing shows the first pass rejects it by kind.
    ASSERT_EQ(::mkfifo((dir / "tubo").c_str(), 0600), 0);
#else
    fs::create_directory(dir / "tubo");
#endif
    archivos.push_back({(dir / "tubo").native(), 0, vacio});

    // Results and totals must be the same with one worker and with three.
    for (unsigned hilos : {1u, 3u}) {
        SCOPED_TRACE(hilos);
        std::atomic<std::uint64_t> hechos{0};
        std::optional<std::uint64_t> medido;
        const auto r = comprobar_archivos(
            archivos, hechos, [&](std::uint64_t total) { medido = total; }, hilos);
        ASSERT_EQ(r.size(), archivos.size());
        for (std::size_t i = 0; i < casos.size(); ++i)
            EXPECT_EQ(r[i].estado, casos[i].estado) << casos[i].nombre;
        EXPECT_EQ(r[casos.size()].estado, EstadoArchivo::distinto);
        EXPECT_EQ(r[casos.size() + 1].estado, EstadoArchivo::distinto);
        EXPECT_EQ(medido, por_hashear);
        EXPECT_EQ(hechos.load(), por_hashear);
    }
}

// More files than one run of the first pass, in two folders taken in turns: each result stays
// with its file whichever worker and open folder found it.
TEST(ComprobarArchivos, MuchosArchivosEnDosCarpetasCadaResultadoEnSuSitio) {
    prueba::CarpetaTemporal dir;
    const std::string hash = blake3_hex("abc");
    std::vector<ArchivoAComprobar> archivos;
    std::vector<EstadoArchivo> esperados;
    std::uint64_t por_hashear = 0;
    // 4500 files are more than one 4096-file run; i % 3 sends each third to "b", so folders
    // alternate within a run. Multiples of 5 are absent, other multiples of 7 hold 4 bytes and
    // differ by size, the rest hold "abc": 15 is missing, 14 differs, 1 is good.
    for (int i = 0; i < 4500; ++i) {
        const fs::path ruta = dir / (i % 3 == 0 ? "b" : "a") / fmt::format("{:08}.vkb", i);
        EstadoArchivo esperado = EstadoArchivo::bien;
        if (i % 5 == 0) {
            esperado = EstadoArchivo::falta;
        } else if (i % 7 == 0) {
            escribir_archivo(ruta, "abcd");
            esperado = EstadoArchivo::distinto;
        } else {
            escribir_archivo(ruta, "abc");
            por_hashear += 3;
        }
        archivos.push_back({ruta.native(), 3, hash});
        esperados.push_back(esperado);
    }
    std::atomic<std::uint64_t> hechos{0};
    std::optional<std::uint64_t> medido;
    const auto r = comprobar_archivos(
        archivos, hechos, [&](std::uint64_t total) { medido = total; }, 2);
    ASSERT_EQ(r.size(), archivos.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        ASSERT_EQ(r[i].estado, esperados[i]) << i;
    EXPECT_EQ(medido, por_hashear);
    EXPECT_EQ(hechos.load(), por_hashear);
}

// A file that changes after it was measured and before it is read is judged by what is read:
// one byte more, even right at the end of a read, or one byte less, is not the file. The
// bytes told as done never pass what was measured.
TEST(ComprobarArchivos, UnArchivoQueCambiaEntreLasDosPasadas) {
    prueba::CarpetaTemporal dir;
    // Sizes around one read: empty, small, and one read minus one, exactly one, and plus one. Each
    // content gets three files: one that grows, one that shrinks and one that stays the same.
    const std::vector<std::size_t> tams = {0, 10, kLecturaComprobacion - 1, kLecturaComprobacion,
                                           kLecturaComprobacion + 1};
    std::vector<ArchivoAComprobar> archivos;
    std::deque<std::string> hashes;
    for (std::size_t i = 0; i < tams.size(); ++i) {
        const std::string contenido = bytes_de_prueba(tams[i], static_cast<int>(i));
        hashes.push_back(blake3_hex(contenido));
        for (const char* cambio : {"crece", "mengua", "igual"}) {
            const fs::path ruta = dir / fmt::format("{}-{}", cambio, i);
            escribir_archivo(ruta, contenido);
            archivos.push_back({ruta.native(), contenido.size(), hashes.back()});
        }
    }
    std::atomic<std::uint64_t> hechos{0};
    std::uint64_t medido = 0;
    const auto r = comprobar_archivos(
        archivos, hechos,
        [&](std::uint64_t total) {
            medido = total;
            for (const ArchivoAComprobar& a : archivos) {
                const fs::path ruta(a.ruta);
                const std::string nombre = ruta.filename().string();
                if (nombre.starts_with("crece")) {
                    escribir_archivo(ruta, prueba::leer_archivo(ruta).value_or("") + "x");
                } else if (nombre.starts_with("mengua") && a.tam > 0) {
                    fs::resize_file(ruta, a.tam - 1);
                }
            }
        },
        2);
    ASSERT_EQ(r.size(), archivos.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        const std::string nombre = fs::path(archivos[i].ruta).filename().string();
        const bool igual =
            nombre.starts_with("igual") || (nombre.starts_with("mengua") && archivos[i].tam == 0);
        EXPECT_EQ(r[i].estado, igual ? EstadoArchivo::bien : EstadoArchivo::distinto) << nombre;
    }
    // Counted bytes are capped at each file's expected size, so a file that grew adds no more than
    // was measured.
    EXPECT_LE(hechos.load(), medido);
}

// With no files there is nothing to hash, but al_medir is still called, with 0.
TEST(ComprobarArchivos, SinArchivosSoloSeMide) {
    std::atomic<std::uint64_t> hechos{0};
    std::optional<std::uint64_t> medido;
    EXPECT_TRUE(comprobar_archivos(
                    {}, hechos, [&](std::uint64_t t) { medido = t; }, 2)
                    .empty());
    EXPECT_EQ(medido, 0u);
}

}  // namespace
}  // namespace vk
