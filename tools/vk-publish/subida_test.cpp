/*
 * Drives `vk-publish subir` and its helpers against temporary folders and a stub S3 server that
 * answers on loopback, so plain http is allowed. Environment readers and credentials, bucket
 * addresses, listing, error and multipart-reply parsing, and the ETags a store may give are
 * checked on their own. The upload tests then build a depot, point `subir_deposito` at
 * `AlmacenDePrueba`, and judge the result by the report, its notices and how many requests reached
 * each path.
 */
#include "subida.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <span>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_hostil.hpp"
#include "base/blake3.hpp"
#include "base/texto.hpp"
#include "binarios/manifiesto.hpp"
#include "bloques/manifest.hpp"
#include "respuestas_s3.hpp"
#include "s3.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;

// Captures the map by value so the reader outlives the braced argument; a name that is absent
// yields nullopt, so `entorno({})` is an empty environment.
LeerEntorno entorno(std::map<std::string, std::string> vars) {
    return [vars](const char* n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The error names only the first variable that is missing, so each call adds one more until the
// optional session token is read.
TEST(DestinoYCredenciales, LoQueFaltaSeNombra) {
    EXPECT_EQ(credenciales_de(entorno({})).error().mensaje(),
              "falta AWS_ACCESS_KEY_ID (la clave de acceso al almacén) en el entorno");
    EXPECT_EQ(credenciales_de(entorno({{"AWS_ACCESS_KEY_ID", "A"}})).error().mensaje(),
              "falta AWS_SECRET_ACCESS_KEY (el secreto de la clave de acceso) en el entorno");
    auto c = credenciales_de(entorno(
        {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}, {"AWS_SESSION_TOKEN", "T"}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->token, "T");

    const auto sin = entorno({});
    // With no endpoint and no region, the region defaults to us-east-1 and the endpoint is built
    // from it; a non-empty prefix gains a trailing slash.
    auto d = destino_de("s3://mi-cubo/juego/v1", std::nullopt, std::nullopt, sin);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cubo, "mi-cubo");
    EXPECT_EQ(d->prefijo, "juego/v1/");
    EXPECT_EQ(d->region, "us-east-1");
    EXPECT_EQ(d->endpoint, "https://s3.us-east-1.amazonaws.com");
    // A given endpoint loses its trailing slash, and with no explicit region AWS_REGION is read
    // from the environment.
    d = destino_de("s3://cubo", "http://127.0.0.1:9000/", std::nullopt,
                   entorno({{"AWS_REGION", "eu-west-1"}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->prefijo, "");
    EXPECT_EQ(d->region, "eu-west-1");
    EXPECT_EQ(d->endpoint, "http://127.0.0.1:9000");
    // Rejected forms: no s3 scheme, an empty or upper-case or too-short bucket, a dot segment, an
    // empty segment and a backslash.
    for (const char* malo : {"cubo/x", "s3://", "s3://Cubo/x", "s3://ab", "s3://cubo/../x",
                             "s3://cubo//x", "s3://cubo/a\\b"}) {
        EXPECT_FALSE(destino_de(malo, std::nullopt, std::nullopt, sin)) << malo;
    }
    EXPECT_FALSE(destino_de("s3://cubo", "ftp://x", std::nullopt, sin));
    // Plain http carries the credentials' signatures and the payload in clear: only to this
    // machine.
    for (const char* local : {"http://localhost:9000", "http://[::1]:9000/", "http://127.0.0.1"}) {
        EXPECT_TRUE(destino_de("s3://cubo", local, std::nullopt, sin)) << local;
    }
    // The host must be exactly a loopback name: a domain that only begins with one is refused, so
    // is userinfo that puts the real host after '@', and so is an upper-case scheme.
    for (const char* lejano : {"http://s3.example.com", "http://localhost.example.com:9000",
                               "http://127.0.0.1.example.com", "http://localhost:x@example.com",
                               "HTTP://127.0.0.1"}) {
        EXPECT_FALSE(destino_de("s3://cubo", lejano, std::nullopt, sin)) << lejano;
    }
    // A region holding a slash is refused.
    EXPECT_FALSE(destino_de("s3://cubo", std::nullopt, "a/b", sin));
}

TEST(RespuestasS3, ListadoErroresYUploadId) {
    // Keys and ETags are entity-decoded, ETag quotes are stripped, a Contents without ETag is
    // still accepted, and the continuation token lands in `siguiente`.
    auto p = leer_pagina_listado(
        R"(<?xml version="1.0"?><ListBucketResult><IsTruncated>true</IsTruncated>)"
        R"(<Contents><Key>a&amp;b/&#233;.vkb</Key><Size>12</Size><ETag>&quot;ABC&quot;</ETag></Contents>)"
        R"(<Contents><Key>c</Key><Size>0</Size></Contents>)"
        R"(<NextContinuationToken>t+1</NextContinuationToken></ListBucketResult>)");
    ASSERT_TRUE(p) << p.error().mensaje();
    ASSERT_EQ(p->objetos.size(), 2u);
    EXPECT_EQ(p->objetos[0].key, "a&b/\xC3\xA9.vkb");
    EXPECT_EQ(p->objetos[0].tam, 12u);
    EXPECT_EQ(p->objetos[0].etag, "ABC");
    EXPECT_EQ(p->siguiente, "t+1");

    // Rejected: a non-listing root, a Contents without Key, a negative or overflowing Size, an
    // unknown entity, a NUL character reference, and a truncated page with no continuation token.
    for (const char* malo : {
             "<Error/>",
             "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>a</Key><Size>-1</Size></Contents></"
             "ListBucketResult>",
             "<ListBucketResult><Contents><Key>a</Key><Size>99999999999999999999</Size></Contents>"
             "</ListBucketResult>",
             "<ListBucketResult><Contents><Key>a&bogus;</Key><Size>1</Size></Contents></"
             "ListBucketResult>",
             "<ListBucketResult><Contents><Key>&#0;</Key><Size>1</Size></Contents></"
             "ListBucketResult>",
             "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
         }) {
        EXPECT_FALSE(leer_pagina_listado(malo)) << malo;
    }

    auto e = leer_error_remoto(
        "<Error><Code>InvalidAccessKeyId</Code><Message>The AWS Access Key Id you provided does "
        "not exist in our records.</Message></Error>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->codigo, "InvalidAccessKeyId");
    EXPECT_EQ(e->mensaje, "The AWS Access Key Id you provided does not exist in our records.");
    EXPECT_FALSE(leer_error_remoto("<html>403</html>"));
    // An oversized error code is cut to 300 bytes, not refused.
    EXPECT_EQ(leer_error_remoto("<Error><Code>" + std::string(5000, 'x') + "</Code></Error>")
                  ->codigo.size(),
              300u);

    EXPECT_EQ(leer_upload_id("<InitiateMultipartUploadResult><UploadId>u-1</UploadId>"
                             "</InitiateMultipartUploadResult>")
                  .value(),
              "u-1");
    // A reply without UploadId is an error.
    EXPECT_FALSE(leer_upload_id("<InitiateMultipartUploadResult/>"));
}

TEST(EtagEsperado, ComoLoCalculaElAlmacen) {
    prueba::CarpetaTemporal tmp;
    const fs::path f = tmp / "f";
    prueba::escribir_archivo(f, "abc");
    // MD5("abc") and, in parts of 2 bytes, MD5(MD5("ab") || MD5("c")) with the part count
    // (S3) or the plain MD5 (s3rver and some other compatible stores).
    using V = std::vector<std::string>;
    // Size 3 is at most the threshold 10, so the object goes up whole and only the plain MD5 is
    // possible.
    EXPECT_EQ(etags_posibles(f, 3, 10, 2).value(), V{"900150983cd24fb0d6963f7d28e17f72"});
    // Threshold 2 is below size 3, so parts of 2 bytes give ceil(3/2) = 2 parts, hence the "-2"
    // suffix, with the plain MD5 as the second choice.
    EXPECT_EQ(etags_posibles(f, 3, 2, 2).value(),
              (V{"d833159094d1d7ad96ffcc78414e3682-2", "900150983cd24fb0d6963f7d28e17f72"}));
    prueba::escribir_archivo(f, "");
    EXPECT_EQ(etags_posibles(f, 0, 10, 2).value(), V{"d41d8cd98f00b204e9800998ecf8427e"});
    // The file is empty but size 5 is claimed, so reading fails.
    EXPECT_FALSE(etags_posibles(f, 5, 10, 2));
}

// A stub S3 store: one bucket "cubo" whose listing holds `keys`; PUT and DELETE of the keys
// given to `aceptar` succeed (the body is read, its x-amz-content-sha256 kept); anything else
// gets 404. The server counts the requests of every path as it arrives, undecoded dots and all.
struct AlmacenDePrueba {
    using Conexion = prueba::ServidorHostil::Conexion;
    // Serves every path given to `responder` and counts requests per raw path.
    prueba::ServidorHostil srv;
    // Guards `digestos`, since uploads run up to four at a time and handlers may run concurrently.
    std::mutex m;
    std::map<std::string, std::string> digestos;  // path -> x-amz-content-sha256 of its PUT

    // The listing ignores the query string and gives every key the ETag "e", which no MD5 in hex
    // equals, so nothing local is ever skipped as already present.
    explicit AlmacenDePrueba(std::vector<std::pair<std::string, std::uint64_t>> keys) {
        srv.responder("cubo", [keys](Conexion& c) {
            std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
            for (const auto& [k, tam] : keys) {
                xml += fmt::format("<Contents><Key>{}</Key><Size>{}</Size><ETag>\"e\"</ETag>"
                                   "</Contents>",
                                   k, tam);
            }
            xml += "</ListBucketResult>";
            c.enviar(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: "
                                 "close\r\n\r\n{}",
                                 xml.size(), xml));
        });
    }
    // Reads the whole body by Content-Length before answering; if the peer closes early (recibir
    // returns 0) no response is sent and no digest is kept.
    void aceptar(const std::string& ruta) {
        srv.responder(ruta, [this, ruta](Conexion& c) {
            const std::string largo = c.cabecera("Content-Length");
            // A missing Content-Length counts as an empty body.
            std::size_t falta = largo.empty() ? 0 : std::stoul(largo);
            while (falta > 0) {
                const std::size_t n = c.recibir(falta);
                if (n == 0) return;
                falta -= n;
            }
            {
                std::lock_guard l(m);
                digestos[ruta] = c.cabecera("x-amz-content-sha256");
            }
            c.enviar("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\nConnection: "
                     "close\r\n\r\n");
        });
    }
    // Keys sit under "pub/" of bucket "cubo"; the endpoint is the stub's base URL, so each request
    // path begins "cubo/pub/".
    OpcionesSubida opciones(const fs::path& deposito, bool podar) const {
        return {.deposito = deposito,
                .destino = destino_de("s3://cubo/pub", srv.base(), "us-east-1", entorno({})).value(),
                .credenciales = {.id = "A", .secreto = "S", .token = std::nullopt},
                .podar = podar};
    }
};

// One-shot EVP digest, hex-encoded, to compare with the x-amz-content-sha256 header the stub kept.
std::string sha256_hex(std::string_view datos) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(datos.data(), datos.size(), d, &n, EVP_sha256(), nullptr);
    return a_hex(std::span<const std::uint8_t>(d, n));
}

// Substring match, so a test can check one notice without spelling out the rest of its text.
bool algun_aviso_con(const InformeSubida& inf, std::string_view texto) {
    return std::ranges::any_of(inf.avisos, [&](const std::string& a) {
        return a.find(texto) != std::string::npos;
    });
}

// The folder is empty, so pruning is the only work; among the listed keys only pub/viejo.vkb is
// under the prefix with a valid name.
TEST(Subida, PodarNoBorraNadaFueraDelPrefijoNiConNombreInvalido) {
    AlmacenDePrueba almacen({{"pub/viejo.vkb", 3},
                             {"pub/../otro/x", 3},
                             {"pub/./y", 3},
                             {"pub/a\\b", 3}});
    almacen.aceptar("cubo/pub/viejo.vkb");
    prueba::CarpetaTemporal vacio;
    prueba::ServiciosDePrueba s;
    auto inf = subir_deposito(almacen.opciones(vacio.ruta(), /*podar=*/true), s.servicios());
    ASSERT_TRUE(inf) << inf.error().completo();
    EXPECT_EQ(inf->borrados, 1u);
    // Exactly one request: the DELETE, with no listing of it under its own path.
    EXPECT_EQ(almacen.srv.peticiones("cubo/pub/viejo.vkb"), 1u);
    // Both the raw and the resolved forms of each bad key are checked, so no normalisation could
    // have reached another object.
    for (const char* ruta : {"cubo/pub/../otro/x", "cubo/otro/x", "otro/x", "cubo/pub/./y",
                             "cubo/pub/y", "cubo/pub/a\\b"}) {
        EXPECT_EQ(almacen.srv.peticiones(ruta), 0u) << ruta;
    }
    // The notice writes the key's backslash escaped, as two characters.
    for (const char* nombre : {"pub/../otro/x", "pub/./y", "pub/a\\\\b"}) {
        EXPECT_TRUE(algun_aviso_con(*inf, nombre)) << nombre;
    }
}

TEST(Subida, SoloSubeLosManifestsFirmadosYLoQueListan) {
    prueba::CarpetaTemporal tmp;
    const fs::path dep = tmp / "deposito";
    // The manifest pins hub.exe to the BLAKE3 of "hub", the same bytes written to the file below.
    const std::string manifiesto =
        escribir_manifiesto_binarios({.pines = {{"hub.exe", blake3_hex("hub")}}}).value();
    prueba::escribir_archivo(dep / "binarios.json", manifiesto);
    prueba::escribir_archivo(dep / "binarios.json.firma", std::string(64, 'f'));
    prueba::escribir_archivo(dep / "hub.exe", "hub");
    // A private key left in the folder and a link to a file outside it.
    prueba::escribir_archivo(dep / "ci.pem", "secreto");
    prueba::escribir_archivo(tmp / "fuera.txt", "de fuera");
    fs::create_symlink(tmp / "fuera.txt", dep / "enlace.exe");

    AlmacenDePrueba almacen({});
    // Only these three keys are accepted; a PUT of any other key would get 404 and fail the run.
    for (const char* k : {"hub.exe", "binarios.json", "binarios.json.firma"})
        almacen.aceptar(std::string("cubo/pub/") + k);
    prueba::ServiciosDePrueba s;
    auto inf = subir_deposito(almacen.opciones(dep, false), s.servicios());
    ASSERT_TRUE(inf) << inf.error().completo();
    // Three objects: the manifest, its signature and the one binary it lists.
    EXPECT_EQ(inf->subidos, 3u);
    EXPECT_EQ(almacen.srv.peticiones("cubo/pub/ci.pem"), 0u);
    EXPECT_EQ(almacen.srv.peticiones("cubo/pub/enlace.exe"), 0u);
    EXPECT_TRUE(algun_aviso_con(*inf, "\"ci.pem\": no lo lista ningún manifest firmado"));
    EXPECT_TRUE(algun_aviso_con(*inf, "\"enlace.exe\": es un enlace simbólico"));
    // Each payload signed with its real digest.
    EXPECT_EQ(almacen.digestos["cubo/pub/binarios.json"], sha256_hex(manifiesto));
    EXPECT_EQ(almacen.digestos["cubo/pub/binarios.json.firma"], sha256_hex(std::string(64, 'f')));
    EXPECT_EQ(almacen.digestos["cubo/pub/hub.exe"], sha256_hex("hub"));
}

TEST(Subida, UnManifestRetiradoDelDepositoDetieneLaSubida) {
    // A `repo` run cut short: the folder's manifest was retired and a block rewritten; the
    // store still serves the signed manifest of the previous release.
    prueba::CarpetaTemporal tmp;
    // The folder holds a rewritten block but no blocks/index.vk, while the store holds that
    // manifest and its signature.
    prueba::escribir_archivo(tmp / "blocks" / "00000000.vkb", "nuevo");
    AlmacenDePrueba almacen({{"pub/blocks/index.vk", 10},
                             {"pub/blocks/index.vk.firma", 64},
                             {"pub/blocks/00000000.vkb", 4}});
    prueba::ServiciosDePrueba s;
    auto inf = subir_deposito(almacen.opciones(tmp.ruta(), /*podar=*/true), s.servicios());
    ASSERT_FALSE(inf);
    EXPECT_TRUE(inf.error().completo().starts_with(
        "blocks/index.vk: el almacén lo tiene y falta en el depósito"))
        << inf.error().completo();
    // Zero requests even for the block: the check runs before any request that changes the store.
    for (const char* k : {"cubo/pub/blocks/index.vk", "cubo/pub/blocks/index.vk.firma",
                          "cubo/pub/blocks/00000000.vkb"}) {
        EXPECT_EQ(almacen.srv.peticiones(k), 0u) << k;
    }
}

TEST(Subida, PodarNuncaBorraUnManifestPublicadoQueElDepositoNoTiene) {
    // The store publishes binarios.json and a block manifest, with what they list.
    const std::vector<std::pair<std::string, std::uint64_t>> publicado = {
        {"pub/binarios.json", 40},      {"pub/binarios.json.firma", 64},
        {"pub/hub.exe", 3},             {"pub/blocks/index.vk", 10},
        {"pub/blocks/index.vk.firma", 64}, {"pub/blocks/00000000.vkb", 4}};
    // The binaries manifest is built as in the previous test, so the third case holds a complete,
    // consistent set of files.
    const std::string binarios =
        escribir_manifiesto_binarios({.pines = {{"hub.exe", blake3_hex("hub")}}}).value();
    const std::string manifest_de_bloques =
        escribir_manifest(Manifest{.version = 1,
                                   .block_size = 4,
                                   .total_size = 0,
                                   .files = {},
                                   .blocks = {},
                                   .almacen = std::nullopt})
            .value();
    struct Caso {
        const char* nombre;
        std::map<std::string, std::string> deposito;  // key -> bytes
        // The manifest the error must name.
        const char* falta;
    };
    // In the empty folder both manifests are missing, and the error names binarios.json.
    const std::vector<Caso> casos = {
        {"carpeta vacía", {}, "binarios.json"},
        {"sin binarios.json",
         {{"blocks/index.vk", manifest_de_bloques},
          {"blocks/index.vk.firma", std::string(64, 'f')}},
         "binarios.json"},
        {"sin el manifest de bloques",
         {{"binarios.json", binarios},
          {"binarios.json.firma", std::string(64, 'f')},
          {"hub.exe", "hub"}},
         "blocks/index.vk"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        prueba::CarpetaTemporal tmp;
        fs::create_directories(tmp / "d");
        for (const auto& [k, bytes] : caso.deposito)
            prueba::escribir_archivo(tmp / "d" / k, bytes);
        AlmacenDePrueba almacen(publicado);
        // Every key is accepted, so a failure can only come from the check, never from a 404.
        for (const auto& [k, tam] : publicado)
            almacen.aceptar("cubo/" + k);
        prueba::ServiciosDePrueba s;
        auto inf = subir_deposito(almacen.opciones(tmp / "d", /*podar=*/true), s.servicios());
        ASSERT_FALSE(inf);
        EXPECT_EQ(inf.error().completo(),
                  fmt::format("{}: el almacén lo publica y falta en el depósito; --podar lo "
                              "borraría con su firma y lo que lista. Sube sin --podar, o pon el "
                              "manifest en el depósito",
                              caso.falta));
        // Nothing changed: no request but the listing.
        for (const auto& [k, tam] : publicado)
            EXPECT_EQ(almacen.srv.peticiones("cubo/" + k), 0u) << k;
    }
}

}  // namespace
}  // namespace vk::publicar
