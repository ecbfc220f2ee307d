/*
 * Tests the tag scan on a table of inputs and the listing against local servers. A cooperative
 * server answers with pages built by pagina and records each request; a hostile one writes raw
 * HTTP to play endless, trickling or never-ending listings. Each test checks the returned keys or
 * the exact error text and, where it matters, how many requests reached the server.
 */
#include "origen/listado.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "apoyo/servidor_hostil.hpp"
#include "apoyo/servidor_prueba.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::ServidorHostil;
using prueba::ServidorPrueba;
using Keys = std::vector<std::string>;

// One ListObjectsV2 page as S3 writes it, keys already escaped for XML.
std::string pagina(const Keys& keys, std::optional<std::string> token, bool truncado = false) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Name>depot</Name><Prefix></Prefix>";
    xml += fmt::format("<KeyCount>{}</KeyCount><MaxKeys>1000</MaxKeys>", keys.size());
    // The condition is (truncado || token), so a page with a token always says true, and truncado
    // alone lets a test claim truncation without giving a token.
    xml += fmt::format("<IsTruncated>{}</IsTruncated>", truncado || token ? "true" : "false");
    for (const auto& k : keys) {
        xml += fmt::format(
            "<Contents><Key>{}</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
            "<ETag>&quot;x&quot;</ETag><Size>1</Size><StorageClass>STANDARD</StorageClass>"
            "</Contents>",
            k);
    }
    // The token is written unescaped, so tests only pass tokens without XML special characters.
    if (token) xml += "<NextContinuationToken>" + *token + "</NextContinuationToken>";
    return xml + "</ListBucketResult>";
}

void responder_xml(httplib::Response& res, std::string xml) {
    res.status = 200;
    res.set_content(std::move(xml), "application/xml");
}

TEST(TextosDeEtiqueta, Tabla) {
    struct Caso {
        const char* texto;
        const char* etiqueta;
        Keys esperado;
    };
    const Caso casos[] = {
        {"<Key>a</Key><Key>b/c</Key>", "Key", {"a", "b/c"}},
        {"<Key>a &amp; b</Key>", "Key", {"a & b"}},
        // One pass: the "&" that "&amp;" gives does not start another entity.
        {"<Key>x&amp;lt;y</Key>", "Key", {"x&lt;y"}},
        {"<Key>&lt;&gt;&quot;&#39;&amp;</Key>", "Key", {"<>\"'&"}},
        // Other references stay as written.
        {"<Key>&apos;&#x41;&#65;&nbsp;&amp</Key>", "Key", {"&apos;&#x41;&#65;&nbsp;&amp"}},
        // The unterminated last element is not returned.
        {"<Key>a</Key><Key>b</Key><Key>c", "Key", {"a", "b"}},
        // Exact, case-sensitive tags; attributes and blanks do not match.
        {"<key>a</key><KEY>b</KEY><Key x=\"1\">c</Key><Key >d</Key>", "Key", {}},
        // Markup inside is not interpreted.
        {"<Key><![CDATA[a]]></Key><Key><b>c</b></Key>", "Key", {"<![CDATA[a]]>", "<b>c</b>"}},
        {"<Key>a<Key>b</Key>c</Key>", "Key", {"a<Key>b"}},
        {"<Key></Key>", "Key", {""}},
        // A tag name that is a prefix of another is not confused with it.
        {"<KeyCount>2</KeyCount><Key>k</Key>", "Key", {"k"}},
        {"<NextContinuationToken>t1</NextContinuationToken>", "NextContinuationToken", {"t1"}},
        {"", "Key", {}},
    };
    // The failing input is streamed with the expectation so a table row can be told from the
    // others.
    for (const auto& c : casos)
        EXPECT_EQ(textos_de_etiqueta(c.texto, c.etiqueta), c.esperado) << c.texto;
}

// 2500 keys split 1000, 1000 and 500 across three pages; the tokens carry '/', '+' and '=' to show
// which characters the query encoding changes.
TEST(ListarKeys, TresPaginasConLosTokensCodificados) {
    Keys todas;
    for (int i = 0; i < 2500; ++i)
        todas.push_back(fmt::format("dir/k{:04}.bin", i));
    const std::string token1 = "a/b+c=";
    const std::string token2 = "==x+/";

    ServidorPrueba srv;
    srv.responder("", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string t = req.get_param_value("continuation-token");
        if (t.empty()) {
            responder_xml(res, pagina(Keys(todas.begin(), todas.begin() + 1000), token1));
        } else if (t == token1) {
            responder_xml(res, pagina(Keys(todas.begin() + 1000, todas.begin() + 2000), token2));
        } else if (t == token2) {
            responder_xml(res, pagina(Keys(todas.begin() + 2000, todas.end()), std::nullopt));
        } else {
            // A token the server does not know gets a 400, so a token that arrives encoded the
            // wrong way fails the listing instead of looping.
            res.status = 400;
        }
    });

    auto r = listar_keys(srv.base());
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, todas);

    const auto peticiones = srv.registro("");
    ASSERT_EQ(peticiones.size(), 3u);
    EXPECT_EQ(peticiones[0].metodo, "GET");
    EXPECT_EQ(peticiones[0].consulta, "list-type=2&max-keys=1000");
    // '+' and '=' are percent-encoded while '/' goes out as written, and the token is sent as the
    // server gave it, not as the previous query carried it.
    EXPECT_EQ(peticiones[1].consulta, "list-type=2&max-keys=1000&continuation-token=a/b%2Bc%3D");
    EXPECT_EQ(peticiones[2].consulta, "list-type=2&max-keys=1000&continuation-token=%3D%3Dx%2B/");
}

// The query is appended straight to the base: "/depot" becomes "/depot?list-type=2…" with no slash
// put in between.
TEST(ListarKeys, LaBaseSeUsaTalCualSinSeparador) {
    ServidorPrueba srv;
    srv.responder("depot", [](const httplib::Request&, httplib::Response& res) {
        responder_xml(res, pagina({"hub.exe"}, std::nullopt));
    });
    auto r = listar_keys(srv.base() + "/depot");
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, Keys{"hub.exe"});
    ASSERT_EQ(srv.registro("depot").size(), 1u);
    EXPECT_EQ(srv.registro("depot")[0].consulta, "list-type=2&max-keys=1000");
}

TEST(ListarKeys, SinTokenTerminaAunqueDigaQueEstaTruncado) {
    ServidorPrueba srv;
    srv.responder("", [](const httplib::Request&, httplib::Response& res) {
        // The keys are given already escaped, so "b&amp;c" arrives as "b&c" and "x&amp;lt;y" is
        // decoded once, to "x&lt;y".
        responder_xml(res, pagina({"a", "b&amp;c", "x&amp;lt;y"}, std::nullopt, true));
    });
    auto r = listar_keys(srv.base());
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, (Keys{"a", "b&c", "x&lt;y"}));
    // One request only, although the page claims to be truncated.
    EXPECT_EQ(srv.peticiones(""), 1u);
}

TEST(ListarKeys, UnaKeySinCerrarAlFinalNoCuenta) {
    ServidorPrueba srv;
    srv.responder("", [](const httplib::Request&, httplib::Response& res) {
        // A raw body rather than pagina, ending inside the third Key.
        responder_xml(res,
                      "<ListBucketResult><Contents><Key>a</Key></Contents>"
                      "<Contents><Key>b</Key></Contents><Contents><Key>c");
    });
    auto r = listar_keys(srv.base());
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, (Keys{"a", "b"}));
}

TEST(ListarKeys, BytesQueNoSonUtf8SeLeenComoReemplazos) {
    ServidorPrueba srv;
    srv.responder("", [](const httplib::Request&, httplib::Response& res) {
        // "\xff" on its own is not UTF-8 and comes back as the replacement character EF BF BD,
        // while the two-byte "ñ" passes through unchanged.
        responder_xml(res, pagina({"a\xff"
                                   "b",
                                   "ñ"},
                                  std::nullopt));
    });
    auto r = listar_keys(srv.base());
    ASSERT_TRUE(r) << fmt::format("{:#}", r.error());
    EXPECT_EQ(*r, (Keys{"a\xEF\xBF\xBD"
                        "b",
                        "ñ"}));
}

TEST(ListarKeys, Un403EnLaSegundaPaginaDescartaLaPrimera) {
    ServidorPrueba srv;
    srv.responder("", [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("continuation-token")) {
            // The first page succeeds with two keys and a token, so the second request is the one
            // refused.
            responder_xml(res, pagina({"hub.exe", "vkrt.dll"}, "t"));
        } else {
            res.status = 403;
            res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
        }
    });
    auto r = listar_keys(srv.base());
    ASSERT_FALSE(r);
    // The error is the status alone: neither the first page's keys nor the body of the 403 reach
    // the caller.
    EXPECT_EQ(r.error().completo(), "ListObjectsV2 HTTP 403 Forbidden");
    EXPECT_EQ(srv.peticiones(""), 2u);
}

TEST(ListarKeys, FallosDelCliente) {
    // Nothing listens on the port of a stopped server.
    std::string base;
    {
        ServidorPrueba srv;
        base = srv.base();
    }
    auto r = listar_keys(base);
    ASSERT_FALSE(r);
    // A refused connection fails in the request phase: the message starts with "GET " and the full
    // URL, and the client's error stays attached as the cause.
    EXPECT_TRUE(r.error().mensaje().starts_with("GET " + base + "?list-type=2&max-keys=1000"))
        << r.error().completo();
    EXPECT_NE(r.error().causa(), nullptr);

    ServidorPrueba srv;
    srv.responder("", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("fallo", "text/plain");
    });
    auto r500 = listar_keys(srv.base());
    ASSERT_FALSE(r500);
    EXPECT_EQ(r500.error().completo(), "ListObjectsV2 HTTP 500 Internal Server Error");
}

TEST(ListarKeys, UnServidorQueNoDejaDeDarTokensSeCortaEnElTope) {
    ServidorPrueba srv;
    std::atomic<int> n = 0;
    srv.responder("", [&](const httplib::Request&, httplib::Response& res) {
        // Always the same token: a server stuck in a loop.
        responder_xml(res, pagina({fmt::format("k{}", n++)}, "otra"));
    });
    // Every page brings a new key and the same token "otra"; with a bound of 5, the sixth
    // otra_pagina fails before any request is sent, so the server sees exactly five.
    auto r = listar_keys(srv.base(), {.paginas = 5});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), "ListObjectsV2: más de 5 páginas");
    EXPECT_EQ(srv.peticiones(""), 5u);

    // A listing of exactly the bound's pages is whole.
    ServidorPrueba justo;
    justo.responder("", [](const httplib::Request& req, httplib::Response& res) {
        const std::string t = req.get_param_value("continuation-token");
        // The token is the next page's index as text, and page 4 is the last with none, so five
        // pages end exactly at the bound of 5.
        const int i = t.empty() ? 0 : std::stoi(t);
        responder_xml(res, pagina({fmt::format("k{}", i)},
                                  i + 1 < 5 ? std::optional(std::to_string(i + 1)) : std::nullopt));
    });
    auto r5 = listar_keys(justo.base(), {.paginas = 5});
    ASSERT_TRUE(r5) << fmt::format("{:#}", r5.error());
    EXPECT_EQ(*r5, (Keys{"k0", "k1", "k2", "k3", "k4"}));
    // The defaults are not changed by the designated initializers used above.
    EXPECT_EQ(LimitesListado{}.paginas, 1'000u);
}

TEST(ListarKeys, TambienHayTopeDeKeys) {
    ServidorPrueba srv;
    srv.responder("", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string t = req.get_param_value("continuation-token");
        const int i = t.empty() ? 0 : std::stoi(t);
        Keys keys;
        for (int k = 0; k < 1000; ++k)
            keys.push_back(fmt::format("p{}k{}", i, k));
        // Every page has 1000 keys and a token. With a bound of 2500, pages one and two keep 2000
        // keys, and the third page's 1000 would make 3000, so it fails after three requests.
        responder_xml(res, pagina(keys, std::to_string(i + 1)));
    });
    auto r = listar_keys(srv.base(), {.keys = 2500});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), "ListObjectsV2: más de 2500 keys");
    EXPECT_EQ(srv.peticiones(""), 3u);
}

// A hostile store: a page without end, a page that trickles, a listing that never ends.
TEST(ListarKeys, UnaPaginaSinFinOQueGoteaSeCorta) {
    ServidorHostil hostil;
    hostil.responder("", [](ServidorHostil::Conexion& c) {
        // No Content-Length and "Connection: close": the body only ends when the connection does,
        // and the server keeps writing keys until the client stops reading.
        if (!c.enviar("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<ListBucketResult>")) return;
        while (c.enviar("<Contents><Key>" + std::string(1000, 'k') + "</Key></Contents>")) {
        }
    });
    auto grande = listar_keys(hostil.base(), {.bytes_por_pagina = 1 << 20});
    ASSERT_FALSE(grande);
    // The page's byte bound of 1 << 20 stops the read, and the error gives that bound in bytes.
    EXPECT_EQ(grande.error().completo(), "ListObjectsV2: la respuesta pasa de 1048576 bytes");

    ServidorHostil goteo;
    goteo.responder("", [](ServidorHostil::Conexion& c) {
        if (!c.enviar("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        // One byte every 100 ms keeps the 60 s silence limit from tripping; the page's 1 s limit
        // cuts the read instead, with the reading phase's "leer " context, well within 5 s.
        while (c.esperar(100ms) && c.enviar("<")) {
        }
    });
    const auto inicio = std::chrono::steady_clock::now();
    auto lento = listar_keys(goteo.base(), {.por_pagina = 1s});
    ASSERT_FALSE(lento);
    EXPECT_TRUE(lento.error().completo().starts_with("leer ")) << lento.error().completo();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);

    // Pages that each arrive in time but never end the listing: the whole listing's limit.
    ServidorHostil sin_fin;
    std::atomic<int> n = 0;
    sin_fin.responder("", [&n](ServidorHostil::Conexion& c) {
        // Each page is small, complete and in time, but it always carries a new token, so only the
        // total limit can end the listing.
        const std::string xml = fmt::format(
            "<ListBucketResult><NextContinuationToken>t{}</NextContinuationToken>"
            "</ListBucketResult>",
            n++);
        // The 200 ms wait before answering puts about five pages in the 1 s total. The bound of 6
        // allows one more page that was started just before the deadline and then cut short by its
        // share of the time left.
        if (!c.esperar(200ms)) return;
        c.enviar(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                             xml.size(), xml));
    });
    const auto desde = std::chrono::steady_clock::now();
    auto eterno = listar_keys(sin_fin.base(), {.total = 1s});
    ASSERT_FALSE(eterno);
    // Stopped between pages, or by the last page's share of the time.
    EXPECT_LT(std::chrono::steady_clock::now() - desde, 3s);
    EXPECT_LE(n.load(), 6);
}

}  // namespace
}  // namespace vk
