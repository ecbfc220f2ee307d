/*
 * Tests the local manifest copy: its paths, saving and reading back, the scrambled form and its
 * keystream, refusal of anything that is neither form, byte-exact comparison with a published
 * manifest, and removal. A helper builds manifest text with a chosen number of blocks, long enough
 * to span several scramble chunks, and another compares two manifests on the members the tests
 * vary. Each test works in its own temporary folder, writing the copy directly where needed to set
 * up cases the API itself would not produce.
 */
#include "bloques/copia_local.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"
#include "base/texto.hpp"
#include "vk/despliegue.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// A manifest text of `n` blocks (about 100 bytes each), so that it spans several chunks.
std::string manifest_de(std::size_t n, std::string_view almacen = "s3") {
    // Each block has seq i, size 1000 + i, and the number i as a 64-digit zero-padded lower-case
    // hex hash. The hashes therefore pass the hex check and the seqs never repeat.
    std::string bloques;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) bloques += ",";
        bloques += fmt::format(R"({{"seq":{},"size":{},"hash":"{:064x}"}})", i, 1000 + i, i);
    }
    // There is always one file, "data/mapa.pak". The store name comes from `almacen`, so texts
    // built with different names read as different manifests.
    return fmt::format(R"({{"version":5,"block_size":4096,"total_size":9,"files":[{{"path":)"
                       R"("data/mapa.pak","offset":0,"size":9,"hash":"h"}}],"blocks":[{}],)"
                       R"("almacen":"{}"}})",
                       bloques, almacen);
}

// Compares version, store, each block, and the file count, but only the first file's path. That is
// enough because `manifest_de` always writes a single file.
void esperar_igual(const std::optional<Manifest>& m, const Manifest& esperado) {
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, esperado.version);
    EXPECT_EQ(m->almacen, esperado.almacen);
    ASSERT_EQ(m->blocks.size(), esperado.blocks.size());
    for (std::size_t i = 0; i < m->blocks.size(); ++i) {
        EXPECT_EQ(m->blocks[i].seq, esperado.blocks[i].seq);
        EXPECT_EQ(m->blocks[i].size, esperado.blocks[i].size);
        EXPECT_EQ(m->blocks[i].hash, esperado.blocks[i].hash);
    }
    ASSERT_EQ(m->files.size(), esperado.files.size());
    EXPECT_EQ(m->files[0].path, esperado.files[0].path);
}

TEST(CopiaLocal, Rutas) {
    const fs::path c = "inst";
    EXPECT_EQ(ruta_manifest_local(c), fs::path("inst") / "blocks" / "index.vk");
    // Block 12 is zero-padded to eight digits.
    EXPECT_EQ(ruta_bloque_local(c, 12), fs::path("inst") / "blocks" / "00000012.vkb");
}

TEST(CopiaLocal, GuardarYLeerDevuelveElMismoManifest) {
    CarpetaTemporal tmp;
    // Two levels of folders do not exist yet, so saving must create them.
    const fs::path carpeta = tmp / "sin crear" / "juego";
    const std::string texto = manifest_de(3);
    ASSERT_TRUE(guardar_manifest_local(carpeta, texto));
    EXPECT_EQ(leer_archivo(carpeta / "blocks" / "index.vk"), texto);
    // The expected value is the publisher's reading of the same text, so the copy must read
    // exactly as the published bytes do.
    esperar_igual(leer_manifest_local(carpeta), *leer_manifest(texto));

    // A later, shorter copy replaces the earlier one whole.
    const std::string corto = manifest_de(1, "otro");
    // The shorter text must replace the file whole. Leftover bytes from the three-block version
    // would leave the result unreadable or unequal.
    ASSERT_TRUE(guardar_manifest_local(carpeta, corto));
    EXPECT_EQ(leer_archivo(carpeta / "blocks" / "index.vk"), corto);
    esperar_igual(leer_manifest_local(carpeta), *leer_manifest(corto));
}

TEST(CopiaLocal, LaFormaMezcladaSeLeeComoLaPlana) {
    CarpetaTemporal tmp;
    const std::string texto = manifest_de(120);  // about 12 KB: three chunks, the last short
    // Guards that the text really reaches a third chunk, so every chunk, the short last one
    // included, is exercised.
    ASSERT_GT(texto.size(), 2 * 4096u);
    std::string mezclado = texto;
    mezclar_manifest(mezclado);
    EXPECT_NE(mezclado, texto);
    // Written directly in scrambled form; reading finds it only through the second, unscrambled
    // attempt.
    escribir_archivo(tmp / "blocks" / "index.vk", mezclado);
    esperar_igual(leer_manifest_local(tmp.ruta()), *leer_manifest(texto));

    std::string de_nuevo = mezclado;
    // Scrambling a second time must restore the original text exactly.
    mezclar_manifest(de_nuevo);
    EXPECT_EQ(de_nuevo, texto);
}

TEST(CopiaLocal, FlujoDeMezclaPorTrozos) {
    // Zeros scramble to the keystream itself: chunk k is the keyed-BLAKE3 output over k as 8
    // little-endian bytes, its first 4096 bytes.
    const auto clave = de_hex_32(despliegue::kClaveMezclaHex);
    ASSERT_TRUE(clave);
    // 8202 zero bytes: two full chunks and 10 bytes of a third. The XOR leaves the keystream
    // itself, including the short tail.
    std::string ceros(4096 * 2 + 10, '\0');
    mezclar_manifest(ceros);
    for (std::uint64_t k : {0u, 1u, 2u}) {
        // Rebuilds each chunk's keystream independently with the keyed Blake3 API, to confirm that
        // mezclar_manifest uses exactly this derivation.
        Blake3 h(*clave);
        // k is at most 2, so it fits in the first byte and the other seven bytes are zero.
        const std::array<char, 8> le = {static_cast<char>(k), 0, 0, 0, 0, 0, 0, 0};
        h.actualizar(std::string_view(le.data(), le.size()));
        std::array<std::uint8_t, 4096> flujo{};
        h.salida(flujo);
        // Only 10 bytes of chunk 2 exist, so only those are compared.
        const std::size_t n = k == 2 ? 10 : 4096;
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(static_cast<std::uint8_t>(ceros[k * 4096 + i]), flujo[i])
                << "trozo " << k << ", byte " << i;
        }
    }
}

TEST(CopiaLocal, LoQueNoEsNingunaFormaSeLeeComoNada) {
    CarpetaTemporal tmp;
    EXPECT_FALSE(leer_manifest_local(tmp.ruta()));  // no copy

    std::string basura = "esto no es un manifest";
    std::string basura_mezclada = basura;
    mezclar_manifest(basura_mezclada);
    // A well-formed manifest whose file path "/etc/x" is refused by the manifest path rules, as
    // this test expects. Such a copy must read as no copy in either form.
    std::string inseguro =
        R"({"version":1,"block_size":1,"total_size":1,"blocks":[],"files":[{"path":"/etc/x","offset":0,"size":1,"hash":""}]})";
    std::string inseguro_mezclado = inseguro;
    mezclar_manifest(inseguro_mezclado);
    // Empty, junk text, a valid shape with a refused path, the last two also scrambled, and 5000
    // zero bytes spanning two chunks. Each must read as no copy.
    for (const std::string& contenido : {std::string(), basura, basura_mezclada, inseguro,
                                         inseguro_mezclado, std::string(5000, '\0')}) {
        escribir_archivo(tmp / "blocks" / "index.vk", contenido);
        EXPECT_FALSE(leer_manifest_local(tmp.ruta())) << contenido.size();
    }

    // A folder where the copy should be.
    fs::remove(tmp / "blocks" / "index.vk");
    // A folder at the copy's name: reading and comparing both return false instead of failing.
    fs::create_directories(tmp / "blocks" / "index.vk");
    EXPECT_FALSE(leer_manifest_local(tmp.ruta()));
    EXPECT_FALSE(copia_local_es(tmp.ruta(), "x"));
}

TEST(CopiaLocal, EsComparaCadaByteHastaElFinal) {
    CarpetaTemporal tmp;
    const std::string texto = manifest_de(2);
    EXPECT_FALSE(copia_local_es(tmp.ruta(), texto));  // no copy
    // With no copy at all, even an empty `publicado` is unequal, because the file must exist to
    // match.
    EXPECT_FALSE(copia_local_es(tmp.ruta(), ""));

    // Longer than one piece read, so differences after the first piece are seen too.
    const std::string largo = texto + std::string(200 * 1024, ' ');
    std::string cambiado_al_final = largo;
    // Only the final byte differs, far past the first 64 KiB piece, so the comparison must keep
    // going to the end.
    cambiado_al_final.back() = '\n';
    struct Caso {
        std::string copia, publicado;
        bool igual;
    };
    const Caso casos[] = {
        {texto, texto, true},
        {"", "", true},
        {largo, largo, true},
        {texto, texto + "\n", false},        // the copy is a prefix
        {texto + "\n", texto, false},        // the copy is longer
        {texto, "", false},
        {"", texto, false},
        {largo, cambiado_al_final, false},  // the last byte of the third piece
        {texto, std::string(texto).replace(10, 1, 1, static_cast<char>(texto[10] ^ 1)), false},
    };
    for (const Caso& c : casos) {
        // Each case overwrites the copy before comparing.
        escribir_archivo(tmp / "blocks" / "index.vk", c.copia);
        EXPECT_EQ(copia_local_es(tmp.ruta(), c.publicado), c.igual)
            << c.copia.size() << " / " << c.publicado.size();
    }
}

TEST(CopiaLocal, Borrar) {
    CarpetaTemporal tmp;
    // Succeeds even when the "blocks" folder itself does not exist.
    EXPECT_TRUE(borrar_manifest_local(tmp.ruta()));  // nothing there: removed already
    escribir_archivo(tmp / "blocks" / "index.vk", "x");
    escribir_archivo(tmp / "blocks" / "00000000.vkb", "b");
    ASSERT_TRUE(borrar_manifest_local(tmp.ruta()));
    EXPECT_FALSE(fs::exists(tmp / "blocks" / "index.vk"));
    EXPECT_TRUE(fs::exists(tmp / "blocks" / "00000000.vkb"));  // only the copy goes

    // A non-empty folder in its place cannot be removed as a file.
    escribir_archivo(tmp / "blocks" / "index.vk" / "dentro", "x");
    auto r = borrar_manifest_local(tmp.ruta());
    ASSERT_FALSE(r);
    // The failure carries the system's error text, marked by "(os error".
    EXPECT_NE(r.error().completo().find("(os error"), std::string::npos) << r.error().completo();
}

TEST(CopiaLocal, GuardarFallaConElErrorDelSistema) {
    CarpetaTemporal tmp;
    // A file where the "blocks" folder should be makes folder creation fail.
    escribir_archivo(tmp / "blocks", "un fichero, no una carpeta");
    auto r = guardar_manifest_local(tmp.ruta(), "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().completo().find("(os error"), std::string::npos) << r.error().completo();
    EXPECT_EQ(r.error().causa(), nullptr);  // no context of its own
}

}  // namespace
}  // namespace vk
