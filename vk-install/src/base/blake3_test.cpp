/*
 * Checks the BLAKE3 wrapper against published test vectors: whole and piecewise digests,
 * extendable output with and without a key, and reads at an offset. It also pins the keyed stream
 * used for chunks of the local manifest and shows that reading a digest does not end the input.
 */
#include "base/blake3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/texto.hpp"

namespace vk {
namespace {

// The input pattern of the official BLAKE3 vectors: byte i is i % 251.
std::string entrada_oficial(size_t largo) {
    // Example: largo 253 gives bytes 0..250, then 0 and 1 again.
    std::string s(largo, '\0');
    for (size_t i = 0; i < largo; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

// The key is the 32 bytes of the phrase taken one by one; the loop reads exactly k.size()
// characters, so the phrase must be at least that long.
const ClaveBlake3 kClaveOficial = [] {
    const std::string_view texto = "whats the Elvish word for friend";
    ClaveBlake3 k{};
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<std::uint8_t>(texto[i]);
    return k;
}();

// Two hex characters per byte, so largo bytes give 2*largo characters.
std::string salida_hex(const Blake3& h, size_t largo, std::uint64_t desde = 0) {
    std::vector<std::uint8_t> out(largo);
    h.salida(out, desde);
    return a_hex(out);
}

TEST(Blake3, VectoresOficiales) {
    struct Caso {
        size_t largo;
        const char* hash;
    };
    // Lengths around the 1024-byte chunk and far past it, so the tree code is exercised.
    const Caso casos[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    for (const auto& c : casos) {
        const std::string entrada = entrada_oficial(c.largo);
        EXPECT_EQ(blake3_hex(entrada), c.hash) << c.largo;

        // The same digest fed in uneven pieces.
        Blake3 h;
        // Pieces of 997 bytes do not line up with the 1024-byte chunks; for 1025 bytes the pieces
        // are 997 and 28, so one chunk boundary falls inside a piece.
        for (size_t i = 0; i < entrada.size(); i += 997) {
            h.actualizar(std::string_view(entrada).substr(i, 997));
        }
        EXPECT_EQ(h.hex(), c.hash) << c.largo;
    }
}

TEST(Blake3, SalidaExtendidaYConClave) {
    Blake3 vacio;
    // 131 bytes, as in the official vectors; the first 32 are the digest.
    EXPECT_EQ(
        salida_hex(vacio, 131),
        "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf0"
        "9fcd333050338ddfe085b8cc869ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a8"
        "0459cf91f476f9ffdbda7001c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cc"
        "e14d");
    // Reading from an offset gives the same stream as reading it all.
    EXPECT_EQ(salida_hex(vacio, 99, 32), salida_hex(vacio, 131).substr(64));

    Blake3 con_clave(kClaveOficial);
    EXPECT_EQ(
        salida_hex(con_clave, 131),
        "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26b18171a2f22a4b94822c70"
        "1f107153dba24918c4bae4d2945c20ece13387627d3b73cbf97b797d5e59948c7ef788f54372df45e45e42"
        "93c7dc18c1d41144a9758be58960856be1eabbe22c2653190de560ca3b2ac4aa692a9210694254c371e851"
        "bc8f");
    // The keyed digest over 1025 bytes crosses a chunk boundary, so the keyed tree path runs too.
    Blake3 con_clave_1025(kClaveOficial);
    con_clave_1025.actualizar(entrada_oficial(1025));
    EXPECT_EQ(con_clave_1025.hex(),
              "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69");
}

TEST(Blake3, FlujoConClaveDeUnTrozoDelManifestLocal) {
    // The keystream of chunk 1: 4096 bytes of keyed output over 1 as a little-endian u64.
    const std::string k1("\x01\0\0\0\0\0\0\0", 8);
    std::vector<std::uint8_t> flujo(4096);
    flujo_con_clave(kClaveOficial, k1, flujo);
    const std::string hex = a_hex(flujo);
    EXPECT_EQ(hex.substr(0, 64),
              "db958d1b9c01fb27a005f526c500bbfff87160093fad8e3f226514db85a6293a");
    EXPECT_EQ(hex.substr(hex.size() - 64),
              "efcdbc64ad5fa24c1ad446d9ee3b71c348e952de3dc8fa17c02f4b72934a02ac");
    // Hashing the whole 4096-byte stream checks its middle as well as the two ends compared above.
    EXPECT_EQ(
        blake3_hex(std::string_view(reinterpret_cast<const char*>(flujo.data()), flujo.size())),
        "cda8bc5f181ee6059e785b3c1193ff36eed14bbef7d20ee1197be8c19a9f4950");

    // Another chunk number gives another stream.
    std::vector<std::uint8_t> otro(4096);
    // Only the first byte of the chunk number changes, and the stream must differ.
    flujo_con_clave(kClaveOficial, std::string("\x02\0\0\0\0\0\0\0", 8), otro);
    EXPECT_NE(otro, flujo);
}

TEST(Blake3, LeerElResumenNoCierraLaEntrada) {
    Blake3 h;
    h.actualizar(std::string_view("Vorn & "));
    // Reading the digest after the first piece must not stop the second piece from being added.
    EXPECT_EQ(h.hex(), blake3_hex("Vorn & "));
    h.actualizar(std::string_view("Kethe"));
    EXPECT_EQ(h.hex(), blake3_hex("Vorn & Kethe"));

    // The moved-to hasher keeps all the input fed so far.
    Blake3 movido = std::move(h);
    EXPECT_EQ(movido.hex(), blake3_hex("Vorn & Kethe"));
}

}  // namespace
}  // namespace vk
