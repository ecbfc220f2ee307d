/*
 * Checks the bundle-serving rules one at a time: how a request target becomes a path, how a path
 * becomes a bundle key with logged fallbacks, how a content type is chosen, how the content policy
 * is built, where the page script is injected, what `servir` returns end to end, and what
 * `texto_aleatorio` produces. `PaqueteDePrueba` builds a small in-memory bundle by
 * Brotli-compressing each entry. It then hands out a `Paquete` whose entries hold views into its
 * own storage, so each test keeps the builder alive while it uses the bundle.
 */
#include "paquete/servir.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

#include "apoyo/bitacora_de_prueba.hpp"

namespace vk {
namespace {

using prueba::BitacoraDePrueba;

// A small bundle made in the test, with the same stream format as the real one.
class PaqueteDePrueba {
  public:
    // Appends one entry. The key, the plain text, the optional script hash and the compressed
    // stream share the same index across the four deques, and `paquete()` pairs them by that
    // index.
    PaqueteDePrueba& con(std::string clave, std::string datos, std::string hash = "") {
        datos_.push_back(std::move(datos));
        claves_.push_back(std::move(clave));
        hashes_.push_back(std::move(hash));
        // The buffer starts at Brotli's worst-case size for this input plus a margin. `largo` goes
        // in as that capacity and comes back as the compressed length, and the buffer is shrunk to
        // that length.
        std::string& f =
            flujos_.emplace_back(BrotliEncoderMaxCompressedSize(datos_.back().size()) + 16, '\0');
        size_t largo = f.size();
        // The arguments are quality 5, window 22 and generic mode; the output is a single Brotli
        // stream per entry.
        BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, datos_.back().size(),
                              reinterpret_cast<const uint8_t*>(datos_.back().data()), &largo,
                              reinterpret_cast<uint8_t*>(f.data()));
        f.resize(largo);
        return *this;
    }
    PaqueteDePrueba& con_en_linea(std::string hash) {
        // The hash is stored in a deque before its view is taken, so the view in `en_linea_` stays
        // valid as more hashes are added.
        en_linea_.push_back(textos_en_linea_.emplace_back(std::move(hash)));
        return *this;
    }
    // Rebuilds the entries on every call, so entries added after an earlier call still appear. The
    // returned reference stays valid only until the next call replaces `paquete_`.
    const Paquete& paquete() {
        entradas_.clear();
        scripts_.clear();
        for (size_t i = 0; i < claves_.size(); ++i) {
            // The size passed is the uncompressed length of the entry's text, not the length of
            // its stream.
            EntradaPaquete e{claves_[i], flujos_[i], datos_[i].size(), hashes_[i], {}};
            // Only keys ending in ".html" carry the inline-script hashes; for example "/a.js" gets
            // none even after `con_en_linea`.
            if (claves_[i].ends_with(".html")) e.hashes_en_linea = en_linea_;
            entradas_.push_back(e);
            // Script hashes are listed in insertion order: "/a.js" then "/b.js" gives 'sha256-A'
            // 'sha256-B', which is the order the policy test expects.
            if (!hashes_[i].empty()) scripts_.push_back(hashes_[i]);
        }
        paquete_ = Paquete{entradas_, scripts_};
        return paquete_;
    }

  private:
    // Deques, because adding at the end leaves references to existing elements valid, and the
    // views handed out by `paquete()` point into these strings.
    std::deque<std::string> claves_, datos_, flujos_, hashes_, textos_en_linea_;
    std::vector<std::string_view> en_linea_;
    std::vector<EntradaPaquete> entradas_;
    std::vector<std::string_view> scripts_;
    Paquete paquete_;
};

const std::string kPagina =
    "<!doctype html><html><head><title>p</title></head><body><script src=\"a.js\"></script>"
    "</body></html>";

// Each case feeds one request target in. The query and fragment are dropped, valid %XX escapes are
// decoded, malformed escapes are kept as written, a missing leading slash is added, and an empty
// target stays empty.
TEST(RutaDePeticion, QuitaConsultaYFragmentoYDecodifica) {
    struct Caso {
        std::string_view destino, ruta;
    } casos[] = {
        {"/", "/"},
        {"", ""},
        {"/index.html?token=abc#x", "/index.html"},
        {"/img/fondo%20puerta.jpg", "/img/fondo puerta.jpg"},
        {"/fonts/Cinzel%2Ettf", "/fonts/Cinzel.ttf"},
        {"/mal%2", "/mal%2"},    // an incomplete escape stays as it is
        {"/mal%zz", "/mal%zz"},  // so does a bad one
        {"index.html", "/index.html"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(ruta_de_peticion(c.destino), c.ruta) << c.destino;
}

// Resolution tries the exact key, then key + ".html", then key + "/index.html", then
// "/index.html". Each step that misses writes one log line: "/acerca" takes 1, "/docs" takes 2,
// and "/favicon.ico" takes 3 before it lands on the page.
TEST(ResolverRuta, ExactaLuegoHtmlLuegoIndiceLuegoLaPagina) {
    PaqueteDePrueba p;
    p.con("/index.html", kPagina)
        .con("/acerca.html", "<p>acerca</p>")
        .con("/docs/index.html", "<p>docs</p>")
        .con("/app.js", "1;");
    struct Caso {
        std::string_view ruta, clave;
        size_t fallos;  // misses written to the debug log
    } casos[] = {
        {"", "/index.html", 0},           {"/", "/index.html", 0},
        {"/app.js", "/app.js", 0},        {"/acerca", "/acerca.html", 1},
        {"/docs", "/docs/index.html", 2}, {"/favicon.ico", "/index.html", 3},
        {"/App.js", "/index.html", 3},  // keys are case-sensitive
    };
    for (const Caso& c : casos) {
        BitacoraDePrueba log;
        const EntradaPaquete* e = resolver_ruta(p.paquete(), c.ruta, log);
        ASSERT_NE(e, nullptr) << c.ruta;
        EXPECT_EQ(e->clave, c.clave) << c.ruta;
        EXPECT_EQ(log.lineas().size(), c.fallos) << c.ruta;
    }
    // The exact wording of the three fallback lines, in the order they are tried.
    BitacoraDePrueba log;
    resolver_ruta(p.paquete(), "/favicon.ico", log);
    EXPECT_EQ(log.lineas(),
              (std::vector<std::string>{
                  "[ventana] «/favicon.ico» no está en el paquete; se prueba «/favicon.ico.html»",
                  "[ventana] «/favicon.ico» no está en el paquete; se prueba "
                  "«/favicon.ico/index.html»",
                  "[ventana] «/favicon.ico» no está en el paquete; se prueba «/index.html»"}));

    // Without "/index.html" the last fallback also misses, so the result is null rather than some
    // other entry.
    PaqueteDePrueba sin_pagina;
    sin_pagina.con("/app.js", "1;");
    EXPECT_EQ(resolver_ruta(sin_pagina.paquete(), "/x", log), nullptr);
}

// Recognisable bytes decide the type even against the extension. The extension decides only when
// the bytes match nothing known, and with neither the type is "application/octet-stream".
TEST(TipoDeContenido, ElContenidoManda) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0....";
    const std::string png = "\x89PNG\r\n\x1A\n....";
    const std::string ttf("\x00\x01\x00\x00\x00\x0b", 6);
    struct Caso {
        std::string_view clave;
        std::string contenido;
        std::string_view tipo;
    } casos[] = {
        {"/index.html", "<!doctype html>", "text/html"},
        {"/style.css", "body{}", "text/css"},
        {"/app.js", "1;", "text/javascript"},
        {"/consejos.json", "{}", "application/json"},
        {"/fonts/OFL-Cinzel.txt", "Copyright", "text/plain"},
        {"/img/fondo-puerta.jpg", jpeg, "image/jpeg"},
        {"/img/medallon.png", png, "image/png"},
        {"/fonts/Cinzel.ttf", ttf, "application/font-sfnt"},
        {"/fonts/otra.otf", "OTTO....", "application/font-sfnt"},
        // The content wins over a misleading extension...
        {"/img/medallon.jpg", png, "image/png"},
        {"/datos.bin", jpeg, "image/jpeg"},
        // ...and the extension decides where the content shows nothing known.
        {"/img/roto.png", "not a picture", "image/png"},
        {"/sin-extension", "?", "application/octet-stream"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(tipo_de_contenido(c.clave, c.contenido), c.tipo) << c.clave;
}

// script-src lists 'self', then every bundle script hash in bundle order, then the page's inline
// hashes, then 'nonce-' plus the given nonce. connect-src ends with the origin passed in.
TEST(PoliticaDeContenido, AnadeOrigenHashesYNonceDondeCorresponde) {
    PaqueteDePrueba p;
    p.con("/index.html", kPagina)
        .con("/a.js", "1;", "'sha256-A'")
        .con("/b.js", "2;", "'sha256-B'")
        .con_en_linea("'sha256-L'");
    const Paquete& paquete = p.paquete();
    EXPECT_EQ(politica_de_contenido(paquete, *paquete.buscar("/index.html"), "vk://app", "N0"),
              "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' "
              "'sha256-A' 'sha256-B' 'sha256-L' 'nonce-N0'; connect-src 'self' ipc: vk://app");
}

// Injection goes right after an opening <head> tag, matched without regard to case and allowing
// attributes, but not after <header>. Without a head it goes before the first <script> of any
// case, and with neither it is appended at the end.
TEST(InyectarScript, VaAntesDeCualquierScriptDeLaPagina) {
    struct Caso {
        std::string_view html, esperado;
    } casos[] = {
        {"<!doctype html><html><head><title>t</title></head></html>",
         "<!doctype html><html><head><script nonce=\"N\">X</script><title>t</title></head></html>"},
        {"<HTML><HEAD lang=\"es\"><script src=a.js></script>",
         "<HTML><HEAD lang=\"es\"><script nonce=\"N\">X</script><script src=a.js></script>"},
        // <header> is not <head>: the script goes before the first script.
        {"<body><header>h</header><SCRIPT src=a.js></SCRIPT>",
         "<body><header>h</header><script nonce=\"N\">X</script><SCRIPT src=a.js></SCRIPT>"},
        {"<p>sin scripts</p>", "<p>sin scripts</p><script nonce=\"N\">X</script>"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(inyectar_script(c.html, "X", "N"), c.esperado) << c.html;
}

// An unknown path falls back to the page. The page gets a policy containing the nonce and IPC
// origin, plus the script injected after <head>, while other entries come back byte for byte with
// no policy.
TEST(Servir, LaPaginaLlevaPoliticaYScriptYLoDemasVaTalCual) {
    PaqueteDePrueba p;
    p.con("/index.html", kPagina)
        .con("/a.js", "1;", "'sha256-A'")
        .con("/consejos.json", "{\"es\":[]}");
    BitacoraDePrueba log;
    const Inyeccion inyeccion{.origen_ipc = "http://127.0.0.1:9", .nonce = "N1", .script = "S();"};

    auto pagina = servir(p.paquete(), "/no/existe", inyeccion, log);
    ASSERT_TRUE(pagina.has_value());
    EXPECT_EQ(pagina->clave, "/index.html");
    EXPECT_EQ(pagina->tipo, "text/html");
    ASSERT_TRUE(pagina->politica.has_value());
    EXPECT_NE(pagina->politica->find("script-src 'self' 'sha256-A' 'nonce-N1';"),
              std::string::npos);
    EXPECT_NE(pagina->politica->find("connect-src 'self' ipc: http://127.0.0.1:9"),
              std::string::npos);
    EXPECT_NE(pagina->cuerpo.find("<head><script nonce=\"N1\">S();</script><title>"),
              std::string::npos);

    auto json = servir(p.paquete(), "/consejos.json", inyeccion, log);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->tipo, "application/json");
    EXPECT_EQ(json->cuerpo, "{\"es\":[]}");
    EXPECT_FALSE(json->politica.has_value());
}

// Thirty-two random bytes are 256 bits, and base64url without padding encodes them in ceil(256 /
// 6) = 43 characters from the URL-safe alphabet. Eight draws are expected to be all different.
TEST(TextoAleatorio, Base64urlSinRellenoYDistinto) {
    std::set<std::string> vistos;
    for (int i = 0; i < 8; ++i) {
        auto t = texto_aleatorio(32);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->size(), 43u);
        EXPECT_EQ(t->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        vistos.insert(*t);
    }
    EXPECT_EQ(vistos.size(), 8u);
}

}  // namespace
}  // namespace vk
