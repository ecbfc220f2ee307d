/*
 * Table tests for the version checks. Each case pairs a record (or none) with a published manifest
 * or binaries version and digest, plus the exact refusal text expected, where empty means
 * admitted. Records are built with anotar_manifest and anotar_binarios themselves, so the round
 * trip from writing a record to judging against it is covered as well. A separate test checks the
 * fields that anotar_manifest sets.
 */
#include "lib/versiones.hpp"

#include <gtest/gtest.h>

#include "base/blake3.hpp"

namespace vk {
namespace {

// Only version and prefijo are set; every other Manifest field keeps its default.
Manifest manifest_de(std::uint64_t version, std::optional<std::string> prefijo = std::nullopt) {
    Manifest m;
    m.version = version;
    m.prefijo = std::move(prefijo);
    return m;
}

// A record of version 12 of "blocks/", written by an install of this version.
Marcador registro_12(bool ligado) {
    Marcador r;
    // With ligado true, the manifest itself names "blocks/", so the stored ligado comes out true.
    // With false, the manifest names no client.
    const auto prefijo = ligado ? std::optional<std::string>("blocks/") : std::nullopt;
    // The stored digest is BLAKE3 of "bytes de la 12". A case passing those same bytes at version
    // 12 therefore matches, and any other bytes differ.
    anotar_manifest(r, manifest_de(12, prefijo), "bytes de la 12", "blocks/");
    return r;
}

TEST(AdmitirManifest, Tabla) {
    struct Caso {
        const char* que;
        std::optional<Marcador> registro;
        Manifest publicado;
        std::string bytes;
        std::string prefijo;
        std::string error;  // empty: admitted
    };
    // Only version is set, with no digest and no prefix. It therefore counts as this client's, and
    // bytes at an equal version cannot be compared.
    Marcador antiguo;  // written before the record kept digests and prefixes
    antiguo.version = 12;
    // This is the same record with its prefix changed to "d12/blocks/". A check for "blocks/" then
    // sees another client and admits even version 3.
    Marcador de_otro_cliente = registro_12(true);
    de_otro_cliente.prefijo = "d12/blocks/";
    const std::string atras =
        "el manifest del repo es la versión 11 y esta carpeta ya tiene la 12: no se vuelve a una "
        "versión anterior";
    const std::string otra_12 =
        "el manifest del repo es otra versión 12, distinta de la que tiene esta carpeta (una "
        "versión publicada no cambia)";
    const std::string sin_cliente =
        "el manifest del repo no dice de qué cliente es y esta carpeta ya tiene uno que lo dice";
    const Caso casos[] = {
        {"sin registro, cualquiera", std::nullopt, manifest_de(0), "x", "blocks/", ""},
        {"una versión mayor", registro_12(false), manifest_de(13), "y", "blocks/", ""},
        {"la misma, los mismos bytes", registro_12(false), manifest_de(12), "bytes de la 12",
         "blocks/", ""},
        {"una anterior", registro_12(false), manifest_de(11), "bytes de la 12", "blocks/", atras},
        {"la misma con otros bytes", registro_12(false), manifest_de(12), "otros", "blocks/",
         otra_12},
        {"registro antiguo: una anterior", antiguo, manifest_de(11), "x", "blocks/", atras},
        {"registro antiguo: la misma, sin resumen que comparar", antiguo, manifest_de(12), "x",
         "blocks/", ""},
        {"sin cliente tras uno con cliente", registro_12(true), manifest_de(13), "y", "blocks/",
         sin_cliente},
        {"con cliente tras uno sin él", registro_12(false), manifest_de(13, "blocks/"), "y",
         "blocks/", ""},
        {"la carpeta cambia de cliente", de_otro_cliente, manifest_de(3), "z", "blocks/", ""},
    };
    for (const Caso& c : casos) {
        auto r = admitir_manifest(c.publicado, c.bytes, c.prefijo, c.registro);
        if (c.error.empty()) {
            // On success, r.error() sits only in the streamed message, which gtest evaluates only
            // when the expectation fails.
            EXPECT_TRUE(r) << c.que << ": " << r.error().completo();
        } else {
            // This is ASSERT rather than EXPECT: if r unexpectedly succeeds, the test stops before
            // r.error() is read on the next line.
            ASSERT_FALSE(r) << c.que;
            EXPECT_EQ(r.error().completo(), c.error) << c.que;
        }
    }
}

TEST(AnotarManifest, GuardaVersionResumenClienteYVinculo) {
    Marcador r;
    anotar_manifest(r, manifest_de(7, "d12/blocks/"), "bytes", "d12/blocks/");
    EXPECT_EQ(r.version, 7u);
    EXPECT_EQ(r.manifest, blake3_hex("bytes"));
    EXPECT_EQ(r.prefijo, "d12/blocks/");
    EXPECT_TRUE(r.ligado);
    // A second call on the same record with a manifest that names no client clears ligado. This
    // shows the call replaces the record's fields rather than merging them.
    anotar_manifest(r, manifest_de(8), "otros", "d12/blocks/");
    EXPECT_FALSE(r.ligado);
}

TEST(AdmitirBinarios, Tabla) {
    Marcador con_version;
    // The record holds binaries version 4 with digest "r4". Version 5, and 4 with "r4", are
    // admitted; 3, and 4 with "otro", are refused.
    anotar_binarios(con_version, {.version = 4, .resumen = "r4"});
    struct Caso {
        const char* que;
        std::optional<Marcador> registro;
        std::optional<std::uint64_t> version;
        std::string resumen;
        std::string error;
    };
    // The Marcador{} cases show that a record with no binaries version admits manifests with or
    // without a version.
    const Caso casos[] = {
        {"sin registro", std::nullopt, std::nullopt, "x", ""},
        {"registro sin versión de binarios: uno sin versión", Marcador{}, std::nullopt, "x", ""},
        {"registro sin versión de binarios: uno con ella", Marcador{}, 1, "x", ""},
        {"una mayor", con_version, 5, "r5", ""},
        {"la misma", con_version, 4, "r4", ""},
        {"una anterior", con_version, 3, "r3",
         "el manifiesto de binarios publicado es la versión 3 y esta carpeta ya aplicó la 4: no "
         "se vuelve a una versión anterior"},
        {"la misma con otros pines", con_version, 4, "otro",
         "el manifiesto de binarios publicado es otra versión 4, distinta de la que aplicó esta "
         "carpeta (una versión publicada no cambia)"},
        {"uno sin versión", con_version, std::nullopt, "x",
         "el manifiesto de binarios publicado no tiene versión y esta carpeta ya aplicó la 4"},
    };
    for (const Caso& c : casos) {
        auto r = admitir_binarios(c.version, c.resumen, c.registro);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.que << ": " << r.error().completo();
        } else {
            ASSERT_FALSE(r) << c.que;
            EXPECT_EQ(r.error().completo(), c.error) << c.que;
        }
    }
}

}  // namespace
}  // namespace vk
