/*
 * Tests the install record against real files in a temporary folder. They cover the exact
 * serialized bytes, write-then-read round trips, which JSON shapes read as a record and which read
 * as none, a failed read, and members lost on rewrite. They also cover fingerprint insert and
 * lookup, and the text of a write error. Most read cases go through leer_texto, which puts raw
 * text where the record lives and reads it back.
 */
#include "lib/registro.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// Each call uses its own temporary folder, so a case never sees the file left by the previous one.
std::optional<Marcador> leer_texto(const std::string& texto) {
    CarpetaTemporal c;
    escribir_archivo(c / ".vk_install.json", texto);
    return leer_registro(c.ruta());
}

TEST(Registro, BytesExactos) {
    Marcador m;
    EXPECT_EQ(serializar_registro(m),
              "{\n"
              "  \"version\": 0,\n"
              "  \"binarios\": {}\n"
              "}");
    // The maximum uint64 size and a tag holding a quote check that large numbers are written in
    // full and that strings are escaped.
    m.version = 12;
    insertar_huella(m, "vkrt.dll", {300, ""});
    insertar_huella(m, "hub.exe", {18446744073709551615u, "abc\"d"});
    insertar_huella(m, "Vorn & Kethe.exe", {0, "ñ"});
    insertar_huella(m, "setting/wndpos.dat", {7, "e"});
    // Entries come out in byte order: 'V' (0x56) sorts before 'h', 'h' before 's', and 's' before
    // 'v'.
    EXPECT_EQ(serializar_registro(m),
              "{\n"
              "  \"version\": 12,\n"
              "  \"binarios\": {\n"
              "    \"Vorn & Kethe.exe\": {\n"
              "      \"tam\": 0,\n"
              "      \"etag\": \"ñ\"\n"
              "    },\n"
              "    \"hub.exe\": {\n"
              "      \"tam\": 18446744073709551615,\n"
              "      \"etag\": \"abc\\\"d\"\n"
              "    },\n"
              "    \"setting/wndpos.dat\": {\n"
              "      \"tam\": 7,\n"
              "      \"etag\": \"e\"\n"
              "    },\n"
              "    \"vkrt.dll\": {\n"
              "      \"tam\": 300\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(Registro, EscribirYLeerDevuelveLoMismo) {
    CarpetaTemporal c;
    EXPECT_FALSE(leer_registro(c.ruta()));
    Marcador m;
    m.version = 18446744073709551615u;
    insertar_huella(m, "hub.exe", {5, "\"x\""});
    insertar_huella(m, "d3d9.dll", {0, ""});
    insertar_huella(m, "ñ/ü.dat", {1, "\t"});
    ASSERT_TRUE(escribir_registro(m, c.ruta()));
    EXPECT_EQ(leer_registro(c.ruta()), m);
    EXPECT_EQ(leer_archivo(c / ".vk_install.json"), serializar_registro(m));

    // What the record keeps of the manifests goes after the fingerprints, and reads back.
    m.manifest = std::string(64, 'a');
    m.prefijo = "d12/blocks/";
    m.ligado = true;
    m.version_binarios = 4;
    m.manifiesto_binarios = std::string(64, 'b');
    ASSERT_TRUE(escribir_registro(m, c.ruta()));
    EXPECT_EQ(leer_registro(c.ruta()), m);
    // The doubled braces are fmt escapes for literal braces; the tail checks that the manifest
    // members follow the closing brace of "binarios", in their fixed order.
    const std::string cola = fmt::format(
        "  }},\n"
        "  \"manifest\": \"{}\",\n"
        "  \"prefijo\": \"d12/blocks/\",\n"
        "  \"ligado\": true,\n"
        "  \"version_binarios\": 4,\n"
        "  \"manifiesto_binarios\": \"{}\"\n"
        "}}",
        std::string(64, 'a'), std::string(64, 'b'));
    EXPECT_TRUE(serializar_registro(m).ends_with(cola)) << serializar_registro(m);

    // Rewritten in place: a shorter record leaves nothing of the longer one behind.
    Marcador corto;
    corto.version = 1;
    ASSERT_TRUE(escribir_registro(corto, c.ruta()));
    EXPECT_EQ(leer_archivo(c / ".vk_install.json"), serializar_registro(corto));
    EXPECT_EQ(leer_registro(c.ruta()), corto);
}

TEST(Registro, FormasValidas) {
    struct Caso {
        const char* texto;
        std::uint64_t version;
        std::map<std::string, Huella> binarios;
    };
    // These cases show that key order does not matter, that unknown members (even nested ones) are
    // skipped, that trailing white space is accepted, and that the array form is read by position,
    // with "binarios" optional there too.
    const Caso casos[] = {
        {R"({"version": 7})", 7, {}},
        {R"({"binarios": {"hub.exe": {"etag": "e", "tam": 5}}, "version": 3})",
         3,
         {{"hub.exe", {5, "e"}}}},
        {R"({"version": 3, "binarios": {"hub.exe": {"tam": 5}}})", 3, {{"hub.exe", {5, ""}}}},
        {R"({"version": 3, "comentario": {"a": [1, 2.5]}, "binarios": {"a": {"tam": 1, "x": 1}}})",
         3,
         {{"a", {1, ""}}}},
        {"{\"version\": 4}\n\n\r\n\t ", 4, {}},
        {R"([9, {"hub.exe": [5, "e"], "vkrt.dll": [6]}])",
         9,
         {{"hub.exe", {5, "e"}}, {"vkrt.dll", {6, ""}}}},
        {R"([9])", 9, {}},
        {R"({"version": 0, "binarios": {}})", 0, {}},
    };
    for (const Caso& c : casos) {
        auto m = leer_texto(c.texto);
        ASSERT_TRUE(m) << c.texto;
        EXPECT_EQ(m->version, c.version) << c.texto;
        EXPECT_EQ(m->binarios, c.binarios) << c.texto;
    }
}

TEST(Registro, FormasInvalidasSonComoNoTenerRegistro) {
    // Every number must be a non-negative integer that fits in uint64, with no decimal point and
    // no exponent. Duplicate keys fail even for unknown members, and so does trailing text. "etag"
    // must be a string, "binarios" an object, and the array form takes at most two elements.
    const char* casos[] = {
        "",
        "   \n",
        R"({"version": 7.0})",
        R"({"version": "7"})",
        R"({"version": -1})",
        R"({"version": 1e2})",
        R"({"version": 18446744073709551616})",
        R"({"version": null})",
        R"({"version": 1, "version": 1})",
        R"({"version": 1, "nota": 1, "nota": 2})",
        R"({"version": 1} {"version": 2})",
        R"({"version": 1}x)",
        R"({"binarios": {}})",
        R"({"version": 1, "binarios": {"hub.exe": {"tam": 5, "etag": 5}}})",
        R"({"version": 1, "binarios": {"hub.exe": {"tam": 5, "etag": null}}})",
        R"({"version": 1, "binarios": {"hub.exe": {"etag": "e"}}})",
        R"({"version": 1, "binarios": {"hub.exe": {"tam": 5.5}}})",
        R"({"version": 1, "binarios": {"hub.exe": {"tam": 1}, "hub.exe": {"tam": 1}}})",
        R"({"version": 1, "binarios": []})",
        R"({"version": 1, "binarios": null})",
        R"([1, {}, 3])",
        R"({"version": 1, "binarios": {"hub.exe": {"tam": 5)",  // a write cut short
        "[]",
        "7",
    };
    for (const char* t : casos)
        EXPECT_FALSE(leer_texto(t)) << t;
}

TEST(Registro, LecturaQueFallaEsComoNoTenerRegistro) {
    CarpetaTemporal c;
    EXPECT_FALSE(leer_registro(c / "no-existe"));
    // A directory standing at the record's name counts as no record, just like a missing file.
    std::filesystem::create_directory(c / ".vk_install.json");  // a folder, not a file
    EXPECT_FALSE(leer_registro(c.ruta()));
}

// Members that Marcador has no field for are dropped on rewrite, while an entry that was not
// updated, vkrt.dll here, keeps its fingerprint.
TEST(Registro, MiembrosDeMasSePierdenAlReescribir) {
    CarpetaTemporal c;
    escribir_archivo(c / ".vk_install.json",
                     R"({"comentario": "hola", "version": 11, "binarios": {)"
                     R"("hub.exe": {"tam": 5, "etag": "viejo", "extra": true},)"
                     R"("vkrt.dll": {"tam": 9}}})");
    auto m = leer_registro(c.ruta());
    ASSERT_TRUE(m);
    // An install of version 12 that updated hub.exe only.
    m->version = 12;
    insertar_huella(*m, "hub.exe", {6, "nuevo"});
    ASSERT_TRUE(escribir_registro(*m, c.ruta()));
    EXPECT_EQ(leer_archivo(c / ".vk_install.json"),
              "{\n"
              "  \"version\": 12,\n"
              "  \"binarios\": {\n"
              "    \"hub.exe\": {\n"
              "      \"tam\": 6,\n"
              "      \"etag\": \"nuevo\"\n"
              "    },\n"
              "    \"vkrt.dll\": {\n"
              "      \"tam\": 9\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(Registro, InsertarYBuscar) {
    Marcador m;
    EXPECT_EQ(buscar_huella(m, "hub.exe"), nullptr);
    insertar_huella(m, "hub.exe", {1, "a"});
    insertar_huella(m, "hub.exe", {2, "b"});
    ASSERT_NE(buscar_huella(m, "hub.exe"), nullptr);
    EXPECT_EQ(*buscar_huella(m, "hub.exe"), (Huella{2, "b"}));
    // The lookup is byte-exact, so a change of case finds nothing.
    EXPECT_EQ(buscar_huella(m, "HUB.EXE"), nullptr);
    EXPECT_EQ(m.binarios.size(), 1u);
}

TEST(Registro, ErrorDeEscrituraNombraLaRuta) {
    CarpetaTemporal c;
    const auto carpeta = c / "no-existe";
    auto r = escribir_registro(Marcador{}, carpeta);
    ASSERT_FALSE(r);
    // The short text names the full file path, and the system error sits beneath it as the cause.
    EXPECT_EQ(r.error().corto(), "escribir " + (carpeta / ".vk_install.json").string());
    ASSERT_NE(r.error().causa(), nullptr);
    const std::string texto = r.error().completo();
#ifdef _WIN32
    // A missing folder on the way is "path not found" (3) on Windows.
    EXPECT_NE(texto.find("(os error 3)"), std::string::npos) << texto;
#else
    // On POSIX a missing folder is ENOENT, errno 2.
    EXPECT_NE(texto.find("(os error 2)"), std::string::npos) << texto;
#endif
}

}  // namespace
}  // namespace vk
