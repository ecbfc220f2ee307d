#include "subida.hpp"

#include <gtest/gtest.h>

#include <map>

#include "apoyo/entorno_temporal.hpp"
#include "respuestas_s3.hpp"
#include "s3.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;

LeerEntorno entorno(std::map<std::string, std::string> vars) {
    return [vars](const char* n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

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
    auto d = destino_de("s3://mi-cubo/juego/v1", std::nullopt, std::nullopt, sin);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cubo, "mi-cubo");
    EXPECT_EQ(d->prefijo, "juego/v1/");
    EXPECT_EQ(d->region, "us-east-1");
    EXPECT_EQ(d->endpoint, "https://s3.us-east-1.amazonaws.com");
    d = destino_de("s3://cubo", "http://127.0.0.1:9000/", std::nullopt,
                   entorno({{"AWS_REGION", "eu-west-1"}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->prefijo, "");
    EXPECT_EQ(d->region, "eu-west-1");
    EXPECT_EQ(d->endpoint, "http://127.0.0.1:9000");
    for (const char* malo : {"cubo/x", "s3://", "s3://Cubo/x", "s3://ab", "s3://cubo/../x",
                             "s3://cubo//x", "s3://cubo/a\\b"}) {
        EXPECT_FALSE(destino_de(malo, std::nullopt, std::nullopt, sin)) << malo;
    }
    EXPECT_FALSE(destino_de("s3://cubo", "ftp://x", std::nullopt, sin));
    EXPECT_FALSE(destino_de("s3://cubo", std::nullopt, "a/b", sin));
}

TEST(RespuestasS3, ListadoErroresYUploadId) {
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
    EXPECT_EQ(leer_error_remoto("<Error><Code>" + std::string(5000, 'x') + "</Code></Error>")
                  ->codigo.size(),
              300u);

    EXPECT_EQ(leer_upload_id("<InitiateMultipartUploadResult><UploadId>u-1</UploadId>"
                             "</InitiateMultipartUploadResult>")
                  .value(),
              "u-1");
    EXPECT_FALSE(leer_upload_id("<InitiateMultipartUploadResult/>"));
}

TEST(EtagEsperado, ComoLoCalculaElAlmacen) {
    prueba::CarpetaTemporal tmp;
    const fs::path f = tmp / "f";
    prueba::escribir_archivo(f, "abc");
    // MD5("abc") and, in parts of 2 bytes, MD5(MD5("ab") || MD5("c")) with the part count
    // (S3) or the plain MD5 (s3rver and some other compatible stores).
    using V = std::vector<std::string>;
    EXPECT_EQ(etags_posibles(f, 3, 10, 2).value(), V{"900150983cd24fb0d6963f7d28e17f72"});
    EXPECT_EQ(etags_posibles(f, 3, 2, 2).value(),
              (V{"d833159094d1d7ad96ffcc78414e3682-2", "900150983cd24fb0d6963f7d28e17f72"}));
    prueba::escribir_archivo(f, "");
    EXPECT_EQ(etags_posibles(f, 0, 10, 2).value(), V{"d41d8cd98f00b204e9800998ecf8427e"});
    EXPECT_FALSE(etags_posibles(f, 5, 10, 2));
}

}  // namespace
}  // namespace vk::publicar
