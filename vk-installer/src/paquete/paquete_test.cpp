// The page compiled into the program against the files of ui/.
#include "paquete/paquete.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

// Entry keys without their leading '/' are paths under this folder.
const std::filesystem::path kUi = VK_UI_DIR;

// The window size of a brotli stream from its header (WBITS, RFC 7932 section 9.1).
int ventana_brotli(std::string_view flujo) {
    // Decodes WBITS from the first byte only. If bit 0 is clear the size is 16. Otherwise bits
    // 1–3, read as n, give 17 + n. When those bits are zero, bits 4–6, read as m, give 17 for m =
    // 0 and 8 + m otherwise. at() throws on an empty stream rather than reading past it.
    const auto b = static_cast<unsigned char>(flujo.at(0));
    if ((b & 1) == 0) return 16;
    const int n = (b >> 1) & 7;
    if (n != 0) return 17 + n;
    const int m = (b >> 4) & 7;
    return m == 0 ? 17 : 8 + m;
}

// Builds the CSP source expression of a SHA-256 digest: its 32 bytes encode to 44 Base64
// characters, and the NUL that EVP_EncodeBlock writes ends them inside the 64-byte buffer.
std::string sha256_csp(std::string_view datos) {
    unsigned char d[32];
    unsigned int largo = 0;
    EVP_Digest(datos.data(), datos.size(), d, &largo, EVP_sha256(), nullptr);
    char b64[64] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), d, static_cast<int>(largo));
    return std::string("'sha256-") + b64 + "'";
}

TEST(PaqueteDeLaPagina, TieneExactamenteLasQuinceEntradas) {
    const std::set<std::string_view> esperadas = {"/index.html",
                                                  "/style.css",
                                                  "/terminos.js",
                                                  "/app.js",
                                                  "/consejos.js",
                                                  "/consejos.json",
                                                  "/img/fondo-puerta.jpg",
                                                  "/img/fondo-sala.jpg",
                                                  "/img/medallon.png",
                                                  "/fonts/Cinzel.ttf",
                                                  "/fonts/CormorantGaramond-Variable.ttf",
                                                  "/fonts/MarcellusSC-Regular.ttf",
                                                  "/fonts/OFL-Cinzel.txt",
                                                  "/fonts/OFL-CormorantGaramond.txt",
                                                  "/fonts/OFL-MarcellusSC.txt"};
    std::set<std::string_view> claves;
    for (const EntradaPaquete& e : paquete_de_la_pagina().entradas)
        claves.insert(e.clave);
    EXPECT_EQ(claves, esperadas);
    // The set comparison alone would hide a duplicated key; this size check catches it.
    EXPECT_EQ(paquete_de_la_pagina().entradas.size(), 15u);
}

TEST(PaqueteDeLaPagina, CadaEntradaEsUnFlujoBrotliDeVentana22QueDaSuArchivo) {
    for (const EntradaPaquete& e : paquete_de_la_pagina().entradas) {
        SCOPED_TRACE(std::string(e.clave));
        EXPECT_EQ(ventana_brotli(e.brotli), 22);
        // Pins the header's low nibble itself: 0x0b has bit 0 set and bits 1–3 equal to 5, which
        // ventana_brotli reads as 17 + 5 = 22.
        EXPECT_EQ(static_cast<unsigned char>(e.brotli[0]) & 0x0f, 0x0b);
        // substr(1) drops the key's leading '/' so the path joins under kUi; an absolute path
        // would replace kUi instead.
        auto archivo = prueba::leer_archivo(kUi / e.clave.substr(1));
        ASSERT_TRUE(archivo.has_value());
        auto datos = descomprimir(e);
        ASSERT_TRUE(datos.has_value()) << fmt::format("{:#}", datos.error());
        EXPECT_TRUE(*datos == *archivo) << "the entry differs from its file";
    }
}

TEST(PaqueteDeLaPagina, LosHashesDeLosScriptsSonLosDeSusArchivos) {
    const Paquete& p = paquete_de_la_pagina();
    std::set<std::string_view> listados(p.hashes_scripts.begin(), p.hashes_scripts.end());
    std::set<std::string_view> esperados;
    for (std::string_view clave : {"/app.js", "/consejos.js", "/terminos.js"}) {
        const EntradaPaquete* e = p.buscar(clave);
        ASSERT_NE(e, nullptr) << clave;
        auto archivo = prueba::leer_archivo(kUi / clave.substr(1));
        ASSERT_TRUE(archivo.has_value());
        EXPECT_EQ(e->hash_script, sha256_csp(*archivo)) << clave;
        esperados.insert(e->hash_script);
    }
    EXPECT_EQ(listados, esperados);
    // Three listed expressions whose set equals the three files' hashes means none is extra or
    // repeated.
    EXPECT_EQ(p.hashes_scripts.size(), 3u);
    // Nothing but scripts has a hash; the page has no inline script.
    for (const EntradaPaquete& e : p.entradas) {
        if (!e.clave.ends_with(".js")) {
            EXPECT_TRUE(e.hash_script.empty()) << e.clave;
        }
        EXPECT_TRUE(e.hashes_en_linea.empty()) << e.clave;
    }
}

TEST(Descomprimir, UnFlujoDanadoOMalMedidoEsUnError) {
    const EntradaPaquete& buena = *paquete_de_la_pagina().buscar("/index.html");
    std::string roto(buena.brotli);
    // Half a stream stops before its end, so the decoder cannot finish it.
    roto.resize(roto.size() / 2);
    EntradaPaquete corta = buena;
    corta.brotli = roto;
    EXPECT_FALSE(descomprimir(corta).has_value());

    EntradaPaquete mas_larga = buena;
    // descomprimir allots tamano + 1 bytes, here exactly the real size, so decoding succeeds but
    // its length differs from the recorded tamano.
    mas_larga.tamano = buena.tamano - 1;
    EXPECT_FALSE(descomprimir(mas_larga).has_value());
    EntradaPaquete mas_corta = buena;
    // Here the buffer is two bytes larger than the real size, and the decoded length comes out one
    // short of tamano.
    mas_corta.tamano = buena.tamano + 1;
    EXPECT_FALSE(descomprimir(mas_corta).has_value());
}

}  // namespace
}  // namespace vk
