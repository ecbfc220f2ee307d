/*
 * Tests the signed binaries manifest: reading it with a CI signature over its exact bytes, writing
 * it as stable text, and reading it without a signature under the same rules. A fixture loads two
 * development signers from the build and skips every test when either is missing. Its `leer`
 * helper signs the given bytes with the CI key, reads them back and reduces the result to one
 * comparable string: either the full error text, or "ok:" followed by each name and the first two
 * characters of its pin. Comparing these strings pins both the accepted shapes and the exact error
 * wording.
 */
#include "binarios/manifiesto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/citar.hpp"
#include "base/confianza.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::ServiciosDePrueba;
using prueba::ServidorPrueba;
using Nombres = std::vector<std::string>;

// A pin is 64 characters. 'a' and 'b' are lower-case hex, so both pass the BLAKE3 check, and their
// first two characters tell them apart in `leer`'s output.
const std::string kPinA(64, 'a');
const std::string kPinB(64, 'b');

// --- The signed binaries manifest -----------------------------------------------------------

struct LeerManifiestoBinarios : ::testing::Test {
    // Either signer is nullopt when the build's development keys are not available; SetUp then
    // skips the test instead of failing it.
    std::optional<prueba::FirmanteDePrueba> ci = prueba::FirmanteDePrueba::de_la_compilacion("ci");
    std::optional<prueba::FirmanteDePrueba> repo =
        prueba::FirmanteDePrueba::de_la_compilacion("repo");

    void SetUp() override {
        if (!ci || !repo) GTEST_SKIP() << "sin las claves de desarrollo (VK_KEYS_DIR)";
    }
    // Signs exactly the bytes given, so a test that alters the bytes afterwards holds a signature
    // that no longer matches.
    std::string firma_ci(std::string_view m) const { return ci->firmar(m); }

    // The full error text, or "ok: " and the pins.
    std::string leer(std::string_view bytes) const {
        auto m = leer_manifiesto_binarios(bytes, firma_ci(bytes));
        // "{:#}" prints the error with its whole context chain, for example "leer el manifiesto de
        // binarios: pines: falta el miembro obligatorio".
        if (!m) return fmt::format("{:#}", m.error());
        std::string out = "ok:";
        // Names come out in the map's iteration order; the expected strings put "hub.exe" before
        // "setting/wndpos.dat", that is, name order.
        for (const auto& [n, p] : m->pines)
            out += " " + n + "=" + p.substr(0, 2);
        return out;
    }
};

// Four shapes read alike: the bare object, unknown members next to "pines", the array form, and an
// empty pin map, which reads as "ok:" with no names.
TEST_F(LeerManifiestoBinarios, FormasAceptadas) {
    const std::string pines =
        fmt::format(R"({{"hub.exe": "{}", "setting/wndpos.dat": "{}"}})", kPinA, kPinB);
    EXPECT_EQ(leer(fmt::format(R"({{"pines": {}}})", pines)),
              "ok: hub.exe=aa setting/wndpos.dat=bb");
    EXPECT_EQ(leer(fmt::format(R"({{"version": 3, "otro": [1, {{}}], "pines": {}}})", pines)),
              "ok: hub.exe=aa setting/wndpos.dat=bb");
    // The array form gives the pin map by position; the trailing newline is accepted as whitespace
    // after the JSON.
    EXPECT_EQ(leer(fmt::format("[{}]\n", pines)), "ok: hub.exe=aa setting/wndpos.dat=bb");
    EXPECT_EQ(leer(R"({"pines": {}})"), "ok:");
}

TEST_F(LeerManifiestoBinarios, Errores) {
    EXPECT_EQ(leer(R"({"otro": 1})"),
              "leer el manifiesto de binarios: pines: falta el miembro obligatorio");
    // A repeated "pines" member, and below it a repeated pin name, are refused; neither copy
    // overrides the other. Only the context prefix of these errors is fixed here.
    EXPECT_TRUE(leer(fmt::format(R"({{"pines": {{}}, "pines": {{"a": "{}"}}}})", kPinA))
                    .starts_with("leer el manifiesto de binarios: "));
    EXPECT_TRUE(leer(fmt::format(R"({{"pines": {{"a": "{}", "a": "{}"}}}})", kPinA, kPinB))
                    .starts_with("leer el manifiesto de binarios: "));
    // A pin that is not a string, then text after the closing brace, are both refused by the
    // reader.
    EXPECT_TRUE(leer(R"({"pines": {"a": 1}})").starts_with("leer el manifiesto de binarios: "));
    EXPECT_TRUE(leer(R"({"pines": {}} x)").starts_with("leer el manifiesto de binarios: "));

    // Pins checked in name order: the first bad one by name is reported.
    const std::string mayusculas(64, 'A');
    // Two pins are bad: "zz.dll" is too short and "hub.exe" is upper-case. Because "hub.exe" sorts
    // before "zz.dll", it is the one reported. "b" sorts first and is valid.
    EXPECT_EQ(leer(fmt::format(R"({{"pines": {{"zz.dll": "{}", "hub.exe": "{}", "b": "{}"}}}})",
                               "corto", mayusculas, kPinA)),
              "hub.exe: el pin del manifiesto no es un BLAKE3");
    // Sixty-five characters are refused here; the next case has 64 characters, one of them the
    // non-hex 'g'.
    EXPECT_EQ(leer(fmt::format(R"({{"pines": {{"a": "{}"}}}})", kPinA + "0")),
              "a: el pin del manifiesto no es un BLAKE3");
    EXPECT_EQ(leer(fmt::format(R"({{"pines": {{"a": "{}"}}}})", kPinA.substr(1) + "g")),
              "a: el pin del manifiesto no es un BLAKE3");

    // The signature comes first, over the exact bytes, with the CI key only.
    const std::string bytes = fmt::format(R"({{"pines": {{"hub.exe": "{}"}}}})", kPinA);
    // The same message covers a wrong key and altered bytes, because the signature check cannot
    // tell the two apart.
    const std::string no_corresponde =
        "el manifiesto de binarios no lo firmó el CI: la FIRMA NO CORRESPONDE: el fichero no "
        "es el que publicamos";
    // A valid signature made with the repo key is still refused: only the CI key is accepted.
    auto con_repo = leer_manifiesto_binarios(bytes, repo->firmar(bytes));
    ASSERT_FALSE(con_repo);
    EXPECT_EQ(con_repo.error().completo(), no_corresponde);
    // One space appended after signing is enough to fail, and the JSON is never reached.
    auto otro = leer_manifiesto_binarios(bytes + " ", firma_ci(bytes));
    ASSERT_FALSE(otro);
    EXPECT_EQ(otro.error().completo(), no_corresponde);
    // An empty signature fails on its length (0 instead of 64 bytes) before the text, which is not
    // JSON, is parsed.
    auto corta = leer_manifiesto_binarios("no es JSON", "");
    ASSERT_FALSE(corta);
    EXPECT_EQ(corta.error().completo(),
              "el manifiesto de binarios no lo firmó el CI: la firma mide 0 bytes y debe medir "
              "64");
}

// The pins are given out of order but come out sorted, with two-space indentation and a final
// newline, so the same manifest always writes the same text.
TEST(EscribirManifiestoBinarios, TextoEstableQueSeLeeIgual) {
    const ManifiestoBinarios dos{{{"setting/wndpos.dat", kPinB}, {"hub.exe", kPinA}}};
    EXPECT_EQ(escribir_manifiesto_binarios(dos).value(),
              fmt::format("{{\n  \"pines\": {{\n    \"hub.exe\": \"{}\",\n"
                          "    \"setting/wndpos.dat\": \"{}\"\n  }}\n}}\n",
                          kPinA, kPinB));
    EXPECT_EQ(escribir_manifiesto_binarios({}).value(), "{\n  \"pines\": {}\n}\n");

    // The third case's name holds a space, an ampersand, quotes and a non-ASCII letter; each must
    // survive escaping and read back equal.
    const ManifiestoBinarios casos[] = {{}, dos, {{{"Vorn & Kethe \"\u00e9\".exe", kPinA}}}};
    for (const ManifiestoBinarios& m : casos) {
        auto texto = escribir_manifiesto_binarios(m);
        ASSERT_TRUE(texto) << texto.error().completo();
        EXPECT_EQ(leer_manifiesto_binarios_sin_firma(*texto).value(), m) << *texto;
    }

    // "\xff" is not valid UTF-8, so writing fails, and the message names binarios.json.
    auto roto = escribir_manifiesto_binarios({{{"a\xff", kPinA}}});
    ASSERT_FALSE(roto);
    EXPECT_TRUE(roto.error().mensaje().starts_with("no se pudo escribir binarios.json: "));
}

// The unsigned reader applies the same parse and pin rules: the missing "pines" gives the same
// full text, and the pin "b" fails the BLAKE3 check.
TEST(LeerManifiestoBinariosSinFirma, LasMismasReglasSinComprobarFirma) {
    EXPECT_TRUE(
        leer_manifiesto_binarios_sin_firma(fmt::format(R"({{"pines": {{"a": "{}"}}}})", kPinA)));
    EXPECT_EQ(leer_manifiesto_binarios_sin_firma(R"({"otro": 1})").error().completo(),
              "leer el manifiesto de binarios: pines: falta el miembro obligatorio");
    EXPECT_EQ(leer_manifiesto_binarios_sin_firma(R"({"pines": {"a": "b"}})").error().completo(),
              "a: el pin del manifiesto no es un BLAKE3");
}

}  // namespace
}  // namespace vk
