/*
 * Tests the desktop operations, both directly and through their commands. Free space is compared
 * against the standard library's own figure. Starting hub.exe and the folder opener is observed
 * through /bin/sh scripts that leave a marker file. idioma.json is checked byte for byte, the
 * install.json memory is checked under APPDATA, and the desktop shortcut is checked under
 * USERPROFILE. Each test sets its environment variables through VariablesDePrueba and works in its
 * own CarpetaTemporal. The POSIX-only cases rely on scripts, PATH lookup or .desktop files, while
 * the Windows branches look at the system's known desktop instead.
 */
#include "comandos/escritorio.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "plataforma/carpetas_conocidas.hpp"
#include "comandos/comandos.hpp"

namespace vk {
namespace {

using prueba::AplicacionMuda;
using prueba::CarpetaTemporal;
using prueba::con_delante;
using prueba::escribir_archivo;
using prueba::escribir_guion;
using prueba::esperar_archivo;
using prueba::leer_archivo;
using prueba::VariablesDePrueba;

// The standard library's measure: f_bavail (POSIX) or the caller's quota (Windows).
std::uint64_t libre_segun_el_sistema(const std::filesystem::path& carpeta) {
    // With an error code, space() does not throw; a failed measure gives 0 here, so it shows up as
    // a mismatch rather than a crash.
    std::error_code ec;
    const auto datos = std::filesystem::space(carpeta, ec);
    return ec ? 0 : datos.available;
}

// Other programs write to the same volume while the test runs.
void cerca(std::uint64_t medido, std::uint64_t esperado) {
    // The margin is 64u << 20, which is 67,108,864 bytes either way, to absorb writes by other
    // programs between the two measurements.
    const std::uint64_t margen = 64u << 20;
    EXPECT_LE(medido, esperado + margen);
    EXPECT_GE(medido + margen, esperado);
}

TEST(Espacio, MideLaCarpetaExistenteMasCercana) {
    CarpetaTemporal tmp;
    // None of the three levels exists, so the measure falls back to tmp itself, the nearest
    // existing ancestor.
    const EspacioLibre e = espacio((tmp / "no" / "existe" / "aun").string());
    EXPECT_TRUE(e.hay_dato);
    cerca(e.libre, libre_segun_el_sistema(tmp.ruta()));

    // A file in the way is still a thing whose volume can be measured.
    escribir_archivo(tmp / "archivo", "x");
    EXPECT_TRUE(espacio((tmp / "archivo").string()).hay_dato);
}

TEST(Espacio, SinNingunAntepasadoNoHayDato) {
    // Relative paths that run out of parents; nothing with these names is in the test's folder.
    for (const char* dir : {"vk-no-existe-7f3a", "vk-no-existe-7f3a/juego/Vorn & Kethe", ""}) {
        EXPECT_EQ(espacio(dir), (EspacioLibre{0, false})) << dir;
    }
}

TEST(Espacio, ComandoResponde) {
    AplicacionMuda app;
    // Through the command, a missing measurement is still a successful reply with "libre" 0 and
    // "hay_dato" false, not an error.
    Respuesta r = despachar("espacio", {{"dir", "vk-no-existe-7f3a"}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json({{"libre", 0}, {"hay_dato", false}}));
    CarpetaTemporal tmp;
    r = despachar("espacio", {{"dir", (tmp / "nueva").string()}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->at("hay_dato"), true);
    cerca(r->at("libre").get<std::uint64_t>(), libre_segun_el_sistema(tmp.ruta()));
}

TEST(LanzaHub, SinHubNoArrancaNada) {
    CarpetaTemporal tmp;
    AplicacionMuda app;
    Respuesta r = despachar("lanza_hub", {{"dir", tmp.ruta().string()}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, false);
    EXPECT_FALSE(lanza_hub((tmp / "no-existe").string()));
#ifndef _WIN32
    // errno is cleared first so that ECHILD can only come from this waitpid. That error means this
    // process has no children at all, so neither call started one.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

TEST(LanzaHub, ArrancaElHubEnLaCarpetaDeInstalacion) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el hub de prueba es un guion de /bin/sh";
#else
    CarpetaTemporal tmp;
    // The space and the ampersand in the folder name check that the path reaches the process
    // intact.
    const std::filesystem::path carpeta = tmp / "Vorn & Kethe";
    // The script writes its real working folder and its argument count under a temporary name and
    // then renames it, so esperar_archivo never sees a half-written marker.
    escribir_guion(carpeta / "hub.exe",
                   "{ pwd -P; echo \"$#\"; } > marca.tmp && mv marca.tmp marca\n");
    AplicacionMuda app;
    Respuesta r = despachar("lanza_hub", {{"dir", carpeta.string()}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, true);
    // pwd -P resolves links, which is why the expected folder is canonical; the "0" shows that
    // hub.exe got no arguments.
    EXPECT_EQ(esperar_archivo(carpeta / "marca"),
              std::filesystem::canonical(carpeta).string() + "\n0\n");
#endif
}

TEST(LanzaHub, UnHubQueNoSePuedeEjecutarEsFalse) {
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "hub.exe", "MZ");  // no execute permission
    // The file exists but has no execute permission, so creating the process fails and the result
    // is false.
    EXPECT_FALSE(lanza_hub(tmp.ruta().string()));
}

TEST(AbreCarpeta, ArrancaElAbridorConLaCarpetaYRespondeNull) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el abridor de prueba es un guion de /bin/sh en el PATH (xdg-open)";
#else
    CarpetaTemporal tmp;
    // A fake xdg-open, put first on PATH, records its first argument into a marker file using the
    // same rename as the hub script.
    escribir_guion(tmp / "bin" / "xdg-open",
                   fmt::format("printf '%s' \"$1\" > '{0}/marca.tmp' && mv "
                               "'{0}/marca.tmp' '{0}/marca'\n",
                               tmp.ruta().string()));
    VariablesDePrueba v;
    v.fijar("PATH", con_delante(tmp / "bin"));
    AplicacionMuda app;
    Respuesta r = despachar("abre_carpeta", {{"dir", (tmp / "Vorn & Kethe").string()}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nullptr);
    // The folder does not exist, yet the opener still receives its absolute path unchanged.
    EXPECT_EQ(esperar_archivo(tmp / "marca"), (tmp / "Vorn & Kethe").string());

    // Without an opener the command answers the same.
    v.fijar("PATH", (tmp / "vacia").string());
    // With nothing found on PATH, the reply is still null, because abre_carpeta ignores the
    // failure.
    r = despachar("abre_carpeta", {{"dir", tmp.ruta().string()}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nullptr);
#endif
}

TEST(RegistrarIdioma, ArchivoExacto) {
    CarpetaTemporal tmp;
    registrar_idioma(tmp.ruta(), "tr");
    auto texto = leer_archivo(tmp / "idioma.json");
    ASSERT_TRUE(texto.has_value());
    EXPECT_EQ(*texto, "{\n  \"idioma\": \"tr\"\n}\n");
    // The exact size of 21 bytes pins down the two-space indentation and the final line break.
    EXPECT_EQ(texto->size(), 21u);

    // Rewritten in place, never appended to.
    registrar_idioma(tmp.ruta(), "es");
    EXPECT_EQ(leer_archivo(tmp / "idioma.json"), "{\n  \"idioma\": \"es\"\n}\n");
}

TEST(RegistrarIdioma, UnCodigoRaroNoCambiaLaFormaDelArchivo) {
    struct Caso {
        std::string codigo;
        std::string linea;
    };
    // Each code must come out as a single escaped JSON string, so a quote, a line break or a
    // backslash cannot add members or change the file's shape. Non-ASCII letters pass through
    // unescaped.
    const Caso casos[] = {
        {"en", R"("en")"},
        {"", R"("")"},
        {"pt-BR", R"("pt-BR")"},
        {"türkçe", R"("türkçe")"},
        {R"(es", "extra": "x)", R"("es\", \"extra\": \"x")"},
        {"es\n}\n", R"("es\n}\n")"},
        {R"(a\b)", R"("a\\b")"},
    };
    for (const Caso& c : casos) {
        const std::string texto = contenido_idioma(c.codigo);
        EXPECT_EQ(texto, "{\n  \"idioma\": " + c.linea + "\n}\n");
        // Parsing with exceptions off turns a broken file into a discarded value, which then fails
        // the is_object check instead of throwing.
        Json leido = Json::parse(texto, nullptr, false);
        ASSERT_TRUE(leido.is_object()) << texto;
        EXPECT_EQ(leido, Json({{"idioma", c.codigo}}));
    }
}

TEST(RegistrarIdioma, SinCarpetaNoPasaNada) {
    CarpetaTemporal tmp;
    // The failed write is swallowed, and the missing folder is not created by it.
    registrar_idioma(tmp / "no-existe", "es");
    EXPECT_FALSE(std::filesystem::exists(tmp / "no-existe"));
}

class RecordarCliente : public ::testing::Test {
  protected:
    CarpetaTemporal tmp;
    VariablesDePrueba variables;
    std::filesystem::path archivo = tmp / "Vorn & Kethe" / "install.json";

    // APPDATA points at the temporary folder, so the installer data folder, "Vorn & Kethe", is
    // created inside it.
    void SetUp() override { variables.fijar("APPDATA", tmp.ruta().string()); }
};

TEST_F(RecordarCliente, CreaLaCarpetaYElArchivo) {
    auto r = recordar_cliente("d12");
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());
    // Unlike idioma.json, this file ends without a line break.
    EXPECT_EQ(leer_archivo(archivo), "{\n  \"cliente\": \"d12\"\n}");
}

TEST_F(RecordarCliente, LoQueNoEsUnObjetoSeReemplaza) {
    // Any previous content that is not a JSON object, including an empty or a truncated file, is
    // replaced by a new object that holds only "cliente".
    for (const char* previo : {"[1, 2]", "\"hd\"", "{\"cliente\": ", "", "\xff{}", "null"}) {
        escribir_archivo(archivo, previo);
        ASSERT_TRUE(recordar_cliente("hd").has_value()) << previo;
        EXPECT_EQ(leer_archivo(archivo), "{\n  \"cliente\": \"hd\"\n}") << previo;
    }
}

// Read like every other record: a repeated key, a byte-order mark, nesting past the limit (a
// crash after the game was in place, before), a file above the cap or a link make it absent.
TEST_F(RecordarCliente, LoQueElLectorEstrictoRechazaCuentaComoAusente) {
    CarpetaTemporal fuera;
    const std::string hondo = std::string(200'000, '[') + std::string(200'000, ']');
    // These cases are a repeated key, a byte-order mark, 200,000 levels of nesting, and a valid
    // object of about 100,000 bytes. The last one is above the 65,536-byte cap that memoria_previa
    // reads, so it counts as absent even though it parses.
    const std::string previos[] = {
        R"({"cliente": "d12", "cliente": "hd", "otro": 1})",
        "\xEF\xBB\xBF{\"otro\": 1}",
        R"({"otro": )" + hondo + "}",
        R"({"otro": ")" + std::string(100'000, 'x') + "\"}",
    };
    for (const std::string& previo : previos) {
        escribir_archivo(archivo, previo);
        ASSERT_TRUE(recordar_cliente("hd").has_value()) << previo.substr(0, 30);
        EXPECT_EQ(leer_archivo(archivo), "{\n  \"cliente\": \"hd\"\n}") << previo.substr(0, 30);
    }
    // A link at its name: neither read nor written through.
    escribir_archivo(fuera / "ajeno", R"({"otro": 1})");
    std::filesystem::remove(archivo);
    std::error_code ec;
    std::filesystem::create_symlink(fuera / "ajeno", archivo, ec);
    if (ec) GTEST_SKIP() << "sin enlaces simbólicos aquí (Windows los da con un privilegio)";
    // After the call, the name reads back as the new object while the target keeps its content, so
    // the link was replaced rather than followed.
    ASSERT_TRUE(recordar_cliente("hd").has_value());
    EXPECT_EQ(leer_archivo(archivo), "{\n  \"cliente\": \"hd\"\n}");
    EXPECT_EQ(leer_archivo(fuera / "ajeno"), R"({"otro": 1})");
}

TEST_F(RecordarCliente, ConservaLosDemasMiembrosEnOrdenDeNombre) {
    // Keys come back sorted by byte order, so "Beta" precedes "alfa" and nested objects are sorted
    // as well; the output uses two-space indentation.
    escribir_archivo(archivo, R"({"zeta": [1, {"b": 2, "a": 1}], "cliente": "d12", "alfa": true,)"
                              R"( "Beta": null})");
    ASSERT_TRUE(recordar_cliente("hd").has_value());
    EXPECT_EQ(leer_archivo(archivo),
              "{\n"
              "  \"Beta\": null,\n"
              "  \"alfa\": true,\n"
              "  \"cliente\": \"hd\",\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": 1,\n"
              "      \"b\": 2\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(RecordarCliente, CarpetaImposible) {
    // APPDATA now names a regular file, so the data folder below it cannot be created. The failure
    // is "crear", with the operating system's error as its cause.
    escribir_archivo(tmp / "archivo", "x");
    variables.fijar("APPDATA", (tmp / "archivo").string());
    auto r = recordar_cliente("hd");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().corto(), "crear " + (tmp / "archivo" / "Vorn & Kethe").string());
    ASSERT_NE(r.error().causa(), nullptr);
    EXPECT_NE(r.error().causa()->mensaje().find("os error"), std::string::npos);
}

TEST_F(RecordarCliente, ArchivoImposible) {
    std::filesystem::create_directories(archivo);  // a folder where the file should be
    auto r = recordar_cliente("hd");
    ASSERT_FALSE(r.has_value());
    // This time the folder can be created, so the failure comes from the write and names the file.
    EXPECT_EQ(r.error().corto(), "escribir " + archivo.string());
    EXPECT_NE(r.error().completo().find("os error"), std::string::npos);
}

class CrearAccesoDirecto : public ::testing::Test {
  protected:
    CarpetaTemporal tmp;
    VariablesDePrueba variables;
    std::filesystem::path juego = tmp / "Vorn & Kethe";
    std::filesystem::path perfil = tmp / "perfil";

    // A small hub.exe gives the shortcut a target and the profile's Desktop exists, so each test
    // only has to remove the one piece it is about.
    void SetUp() override {
        escribir_archivo(juego / "hub.exe", "MZ");
        std::filesystem::create_directories(perfil / "Desktop");
        variables.fijar("USERPROFILE", perfil.string());
    }
};

TEST_F(CrearAccesoDirecto, EscribeElLanzadorEnElEscritorioDelPerfil) {
#ifdef _WIN32
    // The desktop the system names, not USERPROFILE's: the shortcut is made and read back.
    auto r = crear_acceso_directo(juego);
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());
    EXPECT_TRUE(std::filesystem::exists(*escritorio_del_sistema() / "Vorn & Kethe.lnk"));
    EXPECT_FALSE(std::filesystem::exists(perfil / "Desktop" / "Vorn & Kethe.lnk"));
#else
    auto r = crear_acceso_directo(juego);
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());
    auto texto = leer_archivo(perfil / "Desktop" / "Vorn & Kethe.desktop");
    ASSERT_TRUE(texto.has_value());
    // The .desktop entry must run hub.exe by its quoted full path and start in the install folder.
    // The folder name's space and ampersand appear unescaped on the Path line.
    EXPECT_NE(texto->find("\nExec=\"" + (juego / "hub.exe").string() + "\"\n"), std::string::npos)
        << *texto;
    EXPECT_NE(texto->find("\nPath=" + juego.string() + "\n"), std::string::npos) << *texto;
#endif
}

TEST_F(CrearAccesoDirecto, SinHubNoSeCrea) {
    // The target is checked before the desktop is looked up, so the message names the missing
    // hub.exe.
    std::filesystem::remove(juego / "hub.exe");
    auto r = crear_acceso_directo(juego);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().completo(),
              "el destino del acceso directo no existe: " + (juego / "hub.exe").string());
}

TEST_F(CrearAccesoDirecto, SinUserprofile) {
    variables.fijar("USERPROFILE", std::nullopt);
    auto r = crear_acceso_directo(juego);
    // Where the system names its own desktop, the shortcut still succeeds; elsewhere USERPROFILE
    // is the only source, and its absence is the error.
    if (escritorio_del_sistema()) {
        EXPECT_TRUE(r.has_value());  // Windows: the system names the desktop itself
        return;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().corto(), "USERPROFILE no está definido");
}

TEST_F(CrearAccesoDirecto, SinCarpetaDelEscritorioNombraElAtajo) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows el escritorio es la carpeta conocida del sistema";
#else
    // Without the Desktop folder the write fails, and the short error text names the shortcut's
    // full path.
    std::filesystem::remove(perfil / "Desktop");
    auto r = crear_acceso_directo(juego);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().corto(), "WScript.Shell devolvió error creando " +
                                     (perfil / "Desktop" / "Vorn & Kethe.desktop").string());
#endif
}

}  // namespace
}  // namespace vk
