/*
 * Checks the layout and the publisher built on it. One table of cases runs disponer against a
 * fixed previous release and compares the offsets, the in-place flags, the stream length and the
 * free space. The Parches fixture builds a reproducible game of 300 files and a signing key. Each
 * case publishes the game, edits it once and bounds the bytes a player would download, with a dry
 * run checked against the real run. A fixture counter gives each real release the next version,
 * while a dry run previews that version without using it up. After each real run the game is
 * rebuilt from the depot's blocks and compared with the files on disk.
 */
#include "disposicion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "apoyo/entorno_temporal.hpp"
#include "firmar.hpp"
#include "repo.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;
using prueba::escribir_archivo;
using prueba::leer_archivo;

TEST(Disponer, CadaCasoConservaLoQuePuede) {
    // The previous release: a [0,10), b [10,20), free [20,25), c [25,30); stream of 30.
    const std::vector<Colocado> antes = {
        {"a", 0, 10, "ha"}, {"b", 10, 10, "hb"}, {"c", 25, 5, "hc"}};
    struct Caso {
        const char* nombre;
        std::vector<Colocable> ahora;
        std::vector<std::uint64_t> offsets;
        std::vector<bool> en_su_sitio;
        std::uint64_t total, libre;
    };
    // When b shrinks to 4 bytes it is rewritten at 10, but its digest changed, so it is not in
    // place; free space is 30 - (10 + 4 + 5) = 11. When a grows to 11 bytes it fits neither [0,10)
    // nor the 5-byte hole, so it goes to 30. The stream then becomes 41 bytes and free space is 41
    // - 26 = 15.
    const Caso casos[] = {
        {"igual",
         {{"a", 10, "ha"}, {"b", 10, "hb"}, {"c", 5, "hc"}},
         {0, 10, 25},
         {true, true, true},
         30,
         5},
        {"b encoge: en su sitio",
         {{"a", 10, "ha"}, {"b", 4, "hB"}, {"c", 5, "hc"}},
         {0, 10, 25},
         {true, false, true},
         30,
         11},
        {"a crece y no cabe en ningún hueco: al final",
         {{"a", 11, "hA"}, {"b", 10, "hb"}, {"c", 5, "hc"}},
         {30, 10, 25},
         {false, true, true},
         41,
         15},
        {"nuevo pequeño: al hueco",
         {{"a", 10, "ha"}, {"b", 10, "hb"}, {"c", 5, "hc"}, {"d", 5, "hd"}},
         {0, 10, 25, 20},
         {true, true, true, false},
         30,
         0},
        {"b se renombra: el mismo contenido se queda",
         {{"a", 10, "ha"}, {"c", 5, "hc"}, {"z", 10, "hb"}},
         {0, 25, 10},
         {true, true, true},
         30,
         5},
        {"c se quita: el flujo no se acorta",
         {{"a", 10, "ha"}, {"b", 10, "hb"}},
         {0, 10},
         {true, true},
         30,
         10},
        {"tras quitar c, lo grande empieza en el hueco del final",
         {{"a", 10, "ha"}, {"b", 10, "hb"}, {"e", 20, "he"}},
         {0, 10, 20},
         {true, true, false},
         40,
         0},
        {"vacío",
         {{"a", 10, "ha"}, {"b", 10, "hb"}, {"c", 5, "hc"}, {"v", 0, "h0"}},
         {0, 10, 25, 20},
         {true, true, true, false},
         30,
         5},
    };
    // Once c is removed, its extent [25,30) joins the hole [20,25), so the 20-byte e starts at 20
    // and stretches the stream only to 40. The empty file v takes the first hole at 20 without
    // covering a byte, so free space stays at 5.
    for (const auto& c : casos) {
        const Disposicion d = disponer(c.ahora, antes, 30);
        EXPECT_EQ(d.offsets, c.offsets) << c.nombre;
        EXPECT_EQ(d.en_su_sitio, c.en_su_sitio) << c.nombre;
        EXPECT_EQ(d.total, c.total) << c.nombre;
        EXPECT_EQ(d.libre, c.libre) << c.nombre;
    }

    // Without a previous release, or with one whose entries overlap (a manifest written by
    // something else), nothing overlaps in the result.
    const Disposicion fresca = disponer({{"x", 3, "1"}, {"y", 4, "2"}}, std::nullopt, 0);
    EXPECT_EQ(fresca.offsets, (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(fresca.total, 7u);
    // x keeps [0,10). The old place of y, [5,15), overlaps x, so y is moved and reported as not in
    // place.
    const Disposicion solapada =
        disponer({{"x", 10, "1"}, {"y", 10, "2"}},
                 std::vector<Colocado>{{"x", 0, 10, "1"}, {"y", 5, 10, "2"}}, 15);
    EXPECT_EQ(solapada.offsets, (std::vector<std::uint64_t>{0, 10}));
    EXPECT_EQ(solapada.en_su_sitio, (std::vector<bool>{true, false}));
}

// A game of a few hundred files of mixed sizes, published, edited and published again: the
// blocks a player downloads stay within what the edit touches.
struct Parches : ::testing::Test {
    // Block size of the test depot, and also the unit of the download bound below.
    static constexpr std::uint64_t kBloque = 4096;
    prueba::CarpetaTemporal tmp;
    fs::path juego = tmp / "juego";
    fs::path deposito = tmp / "deposito";
    fs::path pem = tmp / "claves" / "repo.pem";

    void SetUp() override {
        ASSERT_TRUE(generar_par(tmp / "claves", "repo"));
        // A fixed seed means every run draws the same sizes and bytes, so the sizes the cases rely
        // on can be reproduced.
        std::mt19937 azar(15);
        // Indexes with i % 50 == 0 give the six empty files (0, 50, ..., 250). Otherwise every
        // seventh index draws up to 39999 bytes and the rest draw up to 2999.
        for (int i = 0; i < 300; ++i) {
            // Mostly small files, some of several blocks, a few empty.
            const std::uint64_t tam = i % 50 == 0 ? 0 : i % 7 == 0 ? azar() % 40000 : azar() % 3000;
            std::string s(tam, '\0');
            for (auto& ch : s)
                ch = static_cast<char>(azar());
            // Files are spread over nine folders by i % 9 and named by a three-digit index, so
            // f063 (a seventh index) lands in d0 and f120 lands in d3.
            escribir_archivo(juego / fmt::format("d{}/f{:03}.dat", i % 9, i), s);
        }
    }

    // mutable so that the const opciones can advance it.
    mutable std::uint64_t siguiente_version = 1;
    OpcionesRepo opciones(bool simulacro, bool reempaquetar = false) const {
        OpcionesRepo o;
        o.juego = juego;
        o.deposito = deposito;
        // Each release under the next version; a dry run previews the next one.
        o.version = simulacro ? siguiente_version : siguiente_version++;
        o.tam_bloque = kBloque;
        o.clave = pem;
        o.simulacro = simulacro;
        o.reempaquetar = reempaquetar;
        return o;
    }

    // Every file of the game is where the manifest says, in the blocks of the depot.
    void juego_legible_en_bloques() const {
        // Loads every block the manifest names, keyed by seq, and checks that each has the size
        // the manifest gives.
        const auto m = nlohmann::json::parse(leer_archivo(deposito / "blocks/index.vk").value());
        std::map<std::uint64_t, std::string> bloques;
        for (const auto& b : m["blocks"]) {
            const auto seq = b["seq"].get<std::uint64_t>();
            bloques[seq] = leer_archivo(deposito / fmt::format("blocks/{:08}.vkb", seq)).value();
            ASSERT_EQ(bloques[seq].size(), b["size"].get<std::uint64_t>());
        }
        size_t vistos = 0;
        for (const auto& f : m["files"]) {
            const auto off = f["offset"].get<std::uint64_t>();
            const auto tam = f["size"].get<std::uint64_t>();
            std::string leido;
            // Walks a file's bytes block by block, taking a block's seq as its position in the
            // stream (seq = offset / kBloque). For offset 4000 and size 200 it takes 96 bytes from
            // block 0 and 104 from block 1.
            for (std::uint64_t p = off; p < off + tam;) {
                const std::string& b = bloques.at(p / kBloque);
                const std::uint64_t n = std::min(off + tam - p, kBloque - p % kBloque);
                leido += b.substr(p % kBloque, n);
                p += n;
            }
            ASSERT_EQ(leido, leer_archivo(juego / f["path"].get<std::string>()).value())
                << f["path"];
            ++vistos;
        }
        size_t en_juego = 0;
        for (const auto& e : fs::recursive_directory_iterator(juego))
            en_juego += e.is_regular_file();
        // Equal counts show the manifest lists as many files as the game holds.
        EXPECT_EQ(vistos, en_juego);
    }
};

TEST_F(Parches, LoQueBajaUnJugadorQuedaCercaDelCambio) {
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path&)> editar;
        std::uint64_t tam_cambiado;  // bytes of the file the edit leaves changed (0 when removed)
    };
    const fs::path medio = "d3/f120.dat";   // a small file in the middle of the stream
    const fs::path grande = "d0/f063.dat";  // one of several blocks
    const auto tam_de = [&](const fs::path& p) { return fs::file_size(juego / p); };
    // tam_de runs while this table is built, before any edit, so the expected sizes come from the
    // original files.
    const Caso casos[] = {
        {"un byte insertado al principio",
         [&](const fs::path& j) {
             escribir_archivo(j / grande, "!" + leer_archivo(j / grande).value());
         },
         tam_de(grande) + 1},
        {"añadido al final",
         [&](const fs::path& j) {
             escribir_archivo(j / medio, leer_archivo(j / medio).value() + std::string(5000, 'a'));
         },
         tam_de(medio) + 5000},
        {"encogido",
         [&](const fs::path& j) {
             escribir_archivo(j / grande, leer_archivo(j / grande).value().substr(0, 1000));
         },
         1000},
        {"fichero nuevo",
         [&](const fs::path& j) { escribir_archivo(j / "nuevo/x.dat", std::string(9000, 'n')); },
         9000},
        {"fichero quitado", [&](const fs::path& j) { fs::remove(j / grande); }, 0},
        {"fichero renombrado",
         [&](const fs::path& j) { fs::rename(j / grande, j / "d0/otro.dat"); }, tam_de(grande)},
    };
    // The size of f063 comes from the seeded generator; this checks that it really spans several
    // blocks.
    ASSERT_GT(tam_de(grande), 3 * kBloque);
    const fs::path original = tmp / "original";
    // Each case restores this copy and empties the depot, so every case starts from the same first
    // release.
    fs::copy(juego, original, fs::copy_options::recursive);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        fs::remove_all(juego);
        fs::remove_all(deposito);
        fs::copy(original, juego, fs::copy_options::recursive);
        ASSERT_TRUE(publicar_repo(opciones(false)));
        c.editar(juego);

        auto estable = publicar_repo(opciones(true));
        // A repacked dry run, used only in the failure message to show what path order would send.
        auto de_corrido = publicar_repo(opciones(true, true));
        ASSERT_TRUE(estable && de_corrido);
        // The bound is the changed bytes rounded up to whole blocks, plus two blocks of slack. For
        // the new 9000-byte file that is 12288 + 8192 = 20480; for a removal it is 8192.
        const std::uint64_t cota = (c.tam_cambiado + kBloque - 1) / kBloque * kBloque + 2 * kBloque;
        EXPECT_LE(estable->bytes_a_bajar, cota)
            << "path order would send " << de_corrido->bytes_a_bajar;

        // What the dry run announced is what the run does, and the game reads back.
        auto hecho = publicar_repo(opciones(false));
        ASSERT_TRUE(hecho) << fmt::format("{:#}", hecho.error());
        // The real run must download exactly what the dry run announced.
        EXPECT_EQ(hecho->bytes_a_bajar, estable->bytes_a_bajar);
        juego_legible_en_bloques();
    }
}

TEST_F(Parches, ReempaquetarQuitaElEspacioLibre) {
    ASSERT_TRUE(publicar_repo(opciones(false)));
    // Every third file (100 of them) grows by one byte and so outgrows its old extent, leaving
    // free space behind.
    for (int i = 0; i < 300; i += 3) {
        const auto p = juego / fmt::format("d{}/f{:03}.dat", i % 9, i);
        escribir_archivo(p, leer_archivo(p).value() + "+");
    }
    auto estable = publicar_repo(opciones(false));
    ASSERT_TRUE(estable);
    EXPECT_GT(estable->libre, 0u);
    juego_legible_en_bloques();

    auto junto = publicar_repo(opciones(false, true));
    ASSERT_TRUE(junto);
    EXPECT_EQ(junto->libre, 0u);
    EXPECT_EQ(junto->flujo, junto->bytes);
    juego_legible_en_bloques();
    // Laid out afresh, the files follow path order again.
    const auto m = nlohmann::json::parse(leer_archivo(deposito / "blocks/index.vk").value());
    // Offsets must run end to end in manifest order, each starting where the previous one ended.
    std::uint64_t pos = 0;
    for (const auto& f : m["files"]) {
        EXPECT_EQ(f["offset"].get<std::uint64_t>(), pos);
        pos += f["size"].get<std::uint64_t>();
    }
}

}  // namespace
}  // namespace vk::publicar
