/*
 * Tests verificar_firma with keys made fresh through OpenSSL's EVP interface: a table of good and
 * damaged signatures and messages, keys that are not curve points, the small-order cases plain RFC
 * 8032 accepts, and, when VK_KEYS_DIR names a folder, signatures made by the openssl command with
 * the build's keys. Small helpers make a key, take its raw public half, sign, read a PEM file and
 * turn a Resultado into "ok" or its full chain, so each case compares one string. A last test
 * checks the compiled-in pins and the two keys.
 */
#include "base/firma.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "apoyo/entorno_temporal.hpp"
#include "base/confianza.hpp"

namespace vk {
namespace {

constexpr const char* kNoCorresponde =
    "la FIRMA NO CORRESPONDE: el fichero no es el que publicamos";

struct LiberarClave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Privada = std::unique_ptr<EVP_PKEY, LiberarClave>;

// Null when key generation fails; every caller asserts the pointer before use.
Privada clave_nueva() {
    return Privada(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// The raw public half is 32 bytes; a failed export is recorded as a test failure and leaves the
// array zeroed.
ClavePublica publica_de(EVP_PKEY* k) {
    ClavePublica pub{};
    size_t largo = pub.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, pub.data(), &largo), 1);
    return pub;
}

// Ed25519 takes the whole message in one EVP_DigestSign call with no digest named; the last check
// holds the body to exactly 64 bytes.
std::string firmar(EVP_PKEY* k, std::string_view mensaje) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string firma(64, '\0');
    size_t largo = firma.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k), 1);
    EXPECT_EQ(
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &largo,
                       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()),
        1);
    EXPECT_EQ(largo, 64u);
    return firma;
}

// Null when the file cannot be opened or does not hold a PEM private key; the whole file goes to
// OpenSSL through a memory BIO freed on return.
Privada leer_pem(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return nullptr;
    const std::string pem{std::istreambuf_iterator<char>(f), {}};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return Privada(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Gives the whole chain through "{:#}", so a key error and its cause are compared in one string.
std::string texto(const Resultado<void>& r) {
    return r ? "ok" : fmt::format("{:#}", r.error());
}

// Two hex digits per byte in order; a pair that is not hex, or a string shorter than 64 digits,
// makes stoi or substr throw.
ClavePublica de_hex(std::string_view hex) {
    ClavePublica k{};
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return k;
}

// S + L, little-endian, where L is the order of the base point. Fits in 32 bytes because S < L.
std::string sumar_orden(std::string firma) {
    static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                            0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                            0,    0,    0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0x10};
    // S is the second 32 bytes of the body, little-endian; the sum runs from its low byte up,
    // carrying each overflow into the next byte and leaving R untouched.
    unsigned acarreo = 0;
    for (size_t i = 0; i < 32; ++i) {
        unsigned suma = static_cast<std::uint8_t>(firma[32 + i]) + kL[i] + acarreo;
        firma[32 + i] = static_cast<char>(suma & 0xff);
        acarreo = suma >> 8;
    }
    // A carry left over would mean S + L did not fit in 32 bytes.
    EXPECT_EQ(acarreo, 0u);
    return firma;
}

// One repository key signs one manifest; each case changes a single thing (length, encoding,
// message bytes, key or S) and expects the exact first error verificar_firma reports.
TEST(VerificarFirma, TablaDeCuerposYMensajes) {
    Privada repo = clave_nueva(), ci = clave_nueva();
    ASSERT_TRUE(repo && ci);
    const ClavePublica pub_repo = publica_de(repo.get()), pub_ci = publica_de(ci.get());
    const std::string manifest =
        R"({"version":7,"block_size":4194304,"total_size":0,"files":[],"blocks":[]})";
    const std::string firma = firmar(repo.get(), manifest);

    // A trailing newline makes 65 bytes; hex doubles the 64 bytes to 128, so both stop at the
    // length check.
    std::string con_salto = firma + "\n";
    std::string hex;
    for (unsigned char c : firma)
        hex += fmt::format("{:02x}", c);
    std::string un_byte_cambiado = manifest;
    un_byte_cambiado[3] ^= 0x01;

    struct Caso {
        const char* que;
        ClavePublica clave;
        std::string mensaje;
        std::string firma;
        std::string esperado;
    };
    const Caso casos[] = {
        {"buena", pub_repo, manifest, firma, "ok"},
        {"65 bytes", pub_repo, manifest, con_salto, "la firma mide 65 bytes y debe medir 64"},
        {"vacía", pub_repo, manifest, "", "la firma mide 0 bytes y debe medir 64"},
        {"en hex", pub_repo, manifest, hex, "la firma mide 128 bytes y debe medir 64"},
        {"un byte del mensaje", pub_repo, un_byte_cambiado, firma, kNoCorresponde},
        {"BOM delante", pub_repo, "\xEF\xBB\xBF" + manifest, firma, kNoCorresponde},
        {"espacio detrás", pub_repo, manifest + " ", firma, kNoCorresponde},
        {"clave del CI", pub_ci, manifest, firma, kNoCorresponde},
        {"S + L", pub_repo, manifest, sumar_orden(firma), kNoCorresponde},
        {"firma de ceros", pub_repo, manifest, std::string(64, '\0'), kNoCorresponde},
    };
    // Only a bad key gets the context wrapper, so none of these failures carries a cause.
    for (const auto& c : casos) {
        auto r = verificar_firma(c.clave, c.mensaje, c.firma);
        EXPECT_EQ(texto(r), c.esperado) << c.que;
        if (!r) {
            EXPECT_EQ(r.error().causa(), nullptr) << c.que;
        }
    }

    // The CI signs the binaries manifest with its own key, which the repository key rejects.
    const std::string binarios = R"({"pines":{}})";
    // The CI key must accept a signature made by its own private half.
    EXPECT_EQ(texto(verificar_firma(pub_ci, binarios, firmar(ci.get(), binarios))), "ok");
    EXPECT_EQ(texto(verificar_firma(pub_repo, binarios, firmar(ci.get(), binarios))),
              kNoCorresponde);
}

// Each key is refused before the signature is looked at: the ten-byte signature would otherwise
// fail the length check, so a key error here proves the order of checks.
TEST(VerificarFirma, ClavesQueNoSonPuntos) {
    struct Caso {
        const char* que;
        const char* clave_hex;
        const char* causa;
    };
    const Caso casos[] = {
        {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         "la coordenada y no es menor que p = 2^255 − 19"},
        {"y = 2^255 − 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         "la coordenada y no es menor que p = 2^255 − 19"},
        {"y = p + 1 con signo", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "la coordenada y no es menor que p = 2^255 − 19"},
        {"y = 2, x² sin raíz", "0200000000000000000000000000000000000000000000000000000000000000",
         "x² = (y² − 1)/(d·y² + 1) no tiene raíz cuadrada módulo p: no es un punto de la curva"},
        {"y = 1, x = 0 con signo",
         "0100000000000000000000000000000000000000000000000000000000000080",
         "x vale 0 y el bit de signo está a 1"},
        {"y = −1, x = 0 con signo",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "x vale 0 y el bit de signo está a 1"},
    };
    for (const auto& c : casos) {
        // The key error comes first, even with a signature of the wrong length.
        auto r = verificar_firma(de_hex(c.clave_hex), "mensaje", std::string(10, 'x'));
        // The cause is the reason decodificar_punto gave, one level below the fixed context.
        ASSERT_FALSE(r) << c.que;
        EXPECT_EQ(r.error().mensaje(), "clave pública de firma inválida") << c.que;
        ASSERT_NE(r.error().causa(), nullptr) << c.que;
        EXPECT_EQ(r.error().causa()->mensaje(), c.causa) << c.que;
    }
}

TEST(VerificarFirma, SinRechazosDePuntosDeOrdenPequenoMasAllaDeLaNorma) {
    // The neutral point (y = 1) and the point of order 2 (y = −1, x = 0) are valid encodings.
    // With A the neutral point, R the neutral point and S = 0 the equation [S]B = R + [k]A
    // holds for every message, so plain RFC 8032 accepts the signature.
    const ClavePublica neutro =
        de_hex("0100000000000000000000000000000000000000000000000000000000000000");
    // R is the 32-byte little-endian encoding of y = 1 (first byte 1, the rest 0) and S is all
    // zero.
    const std::string firma_neutra =
        std::string("\x01", 1) + std::string(31, '\0') + std::string(32, '\0');
    EXPECT_EQ(texto(verificar_firma(neutro, "cualquier cosa", firma_neutra)), "ok");
    // The empty message passes too: with A neutral, [k]A is neutral whatever k the message gives.
    EXPECT_EQ(texto(verificar_firma(neutro, "", firma_neutra)), "ok");

    const ClavePublica orden_2 =
        de_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // The expected error is the mismatch, not the key error, so the order-2 key itself passes the
    // point check.
    EXPECT_EQ(texto(verificar_firma(orden_2, "m", std::string(64, '\0'))), kNoCorresponde);
}

// Skipped off POSIX and when VK_KEYS_DIR is unset; otherwise it needs repo.pem and ci.pem in that
// folder.
TEST(VerificarFirma, FirmaDeLaHerramientaOpensslConLaClaveDeDesarrollo) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: la herramienta openssl y su shell no están en Windows";
#endif
    const char* dir = std::getenv("VK_KEYS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "VK_KEYS_DIR no está definido";
    const std::filesystem::path claves(dir);
    prueba::CarpetaTemporal tmp;
    const std::string manifest = "{\"version\": 1}\n";
    prueba::escribir_archivo(tmp / "index.vk", manifest);
    // -rawin signs the file's raw bytes, as Ed25519 needs the whole message rather than a digest.
    const std::string orden =
        fmt::format("openssl pkeyutl -sign -rawin -inkey '{}' -in '{}' -out '{}'",
                    (claves / "repo.pem").string(), (tmp / "index.vk").string(),
                    (tmp / "index.vk.firma").string());
    // A nonzero exit status from the shell stops the test here, with the command in the message.
    ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
    const auto firma = prueba::leer_archivo(tmp / "index.vk.firma");
    ASSERT_TRUE(firma);

    // The compiled-in repository key is the public half of the build's repo.pem.
    EXPECT_EQ(texto(verificar_firma(clave_repo(), manifest, *firma)), "ok");
    // The CI key must refuse a signature made with the repository's private key.
    EXPECT_EQ(texto(verificar_firma(clave_ci(), manifest, *firma)), kNoCorresponde);

    // And the same holds for a signature made through EVP with the CI key.
    Privada ci = leer_pem(claves / "ci.pem");
    ASSERT_TRUE(ci);
    // The public half of ci.pem must equal the compiled-in CI key.
    EXPECT_EQ(publica_de(ci.get()), clave_ci());
    EXPECT_EQ(texto(verificar_firma(clave_ci(), manifest, firmar(ci.get(), manifest))), "ok");
}

// Pins answer only to these exact names; a change of case, a trailing blank, a leading "./", an
// unlisted name or an empty name gives none.
TEST(ClavesCompiladas, PinesSoloParaLosSeisNombresExactos) {
    const char* con_pin[] = {"hub.exe",   "vkrt.dll",       "d3d9.dll",
                             "vk-ui.dll", "vk-session.exe", "ArchiveManager.dll"};
    for (const char* n : con_pin) {
        auto pin = pin_fijo(n);
        ASSERT_TRUE(pin) << n;
        EXPECT_EQ(pin->size(), 64u);
        // Each pin is 64 lowercase hex digits: no uppercase and no other character.
        EXPECT_EQ(pin->find_first_not_of("0123456789abcdef"), std::string_view::npos);
    }
    const char* sin_pin[] = {"Hub.exe",          "HUB.EXE",  "archivemanager.dll", "rasterlib.dll",
                             "Vorn & Kethe.exe", "hub.exe ", "./hub.exe",          ""};
    for (const char* n : sin_pin)
        EXPECT_FALSE(pin_fijo(n)) << n;

    // The two compiled-in keys must differ, or the repository key would accept what the CI signs.
    EXPECT_NE(clave_repo(), clave_ci());
}

}  // namespace
}  // namespace vk
