/*
 * Checks the settings functions against tables of inputs and expected results. Through
 * VariablesDePrueba it also checks that the environment-backed functions see each change of a
 * variable on the next call. The grammar tests call leer_tope and leer_limite directly. The
 * environment tests set a variable with fijar, where nullopt unsets it, and then call the reader.
 * Cases that depend on bytes that are not valid Unicode are built only outside Windows. The
 * desktop test branches on whether the system names a desktop at all.
 */
#include "lib/configuracion.hpp"
#include "plataforma/rutas.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/carpetas_conocidas.hpp"

namespace vk {
namespace {

using prueba::VariablesDePrueba;

// Covers the edges of the cap grammar: one optional plus, the exact 64-bit maximum and one past
// it, blanks on either side, signs, other number forms and a non-ASCII digit.
TEST(Configuracion, GramaticaDelTopeDeBloques) {
    struct Caso {
        const char* valor;
        std::optional<std::uint64_t> tope;
    };
    const Caso casos[] = {
        {"5", 5},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {"+0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"+18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"+-5", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"5 ", std::nullopt},
        {" 5", std::nullopt},
        {"5\n", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"\xEF\xBC\x95", std::nullopt},  // full-width digit five
    };
    // The value is printed in quotes on failure so that blanks and control characters show.
    for (const Caso& c : casos)
        EXPECT_EQ(leer_tope(c.valor), c.tope) << '"' << c.valor << '"';
}

TEST(Configuracion, GramaticaDelLimiteDeDescarga) {
    struct Caso {
        const char* valor;
        std::optional<std::uint64_t> limite;
    };
    // Expected values are written as shifts, to match the code: "800K" is 800 << 10 = 819200.
    // "17179869183G" is the largest count of G that fits 64 bits.
    const Caso casos[] = {
        {"", 0},
        {"0", 0},
        {"0M", 0},
        {"1500", 1500},
        {"800K", 800u << 10},
        {"800k", 800u << 10},
        {"5M", 5u << 20},
        {"2g", 2ull << 30},
        {"17179869183G", 17179869183ull << 30},
        {"17179869184G", std::nullopt},  // past 64 bits
        {"M", std::nullopt},
        {"5MB", std::nullopt},
        {"5 M", std::nullopt},
        {" 5M", std::nullopt},
        {"+5M", std::nullopt},
        {"-5M", std::nullopt},
        {"1.5M", std::nullopt},
        {"5T", std::nullopt},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(leer_limite(c.valor), c.limite) << '"' << c.valor << '"';

    // The environment part checks an absent, a well-formed and a malformed VK_LIMITE_DESCARGA in
    // turn, each seen by the very next call.
    VariablesDePrueba v;
    v.fijar(kVarLimiteDescarga, std::nullopt);
    EXPECT_EQ(limite_de_entorno(), std::nullopt);
    v.fijar(kVarLimiteDescarga, "5M");
    EXPECT_EQ(limite_de_entorno(), 5u << 20);
    v.fijar(kVarLimiteDescarga, "cinco");
    EXPECT_EQ(limite_de_entorno(), std::nullopt);
}

// Sets VK_MAX_BLOCKS several times in one test to show that no value is kept between calls. "\xFF"
// cannot be read as Unicode, so it ends as no cap rather than as an error.
TEST(Configuracion, TopeDeBloquesSeLeeEnCadaLlamada) {
    VariablesDePrueba v;
    v.fijar(kVarTopeBloques, std::nullopt);
    EXPECT_EQ(tope_de_bloques(), std::nullopt);
    v.fijar(kVarTopeBloques, "+5");
    EXPECT_EQ(tope_de_bloques(), 5u);
    v.fijar(kVarTopeBloques, "5 ");
    EXPECT_EQ(tope_de_bloques(), std::nullopt);
    v.fijar(kVarTopeBloques, "0");
    EXPECT_EQ(tope_de_bloques(), 0u);
    v.fijar(kVarTopeBloques, "\xFF");  // not valid Unicode
    EXPECT_EQ(tope_de_bloques(), std::nullopt);
}

// Tries caps below, at and above the list's five entries, plus the 64-bit maximum. aplicar_tope
// leaves that maximum alone because it compares with the size before turning the cap into an
// offset.
TEST(Configuracion, AplicarTope) {
    const std::vector<int> cinco = {1, 2, 3, 4, 5};
    struct Caso {
        std::optional<std::uint64_t> tope;
        std::vector<int> queda;
    };
    const Caso casos[] = {
        {std::nullopt, {1, 2, 3, 4, 5}},
        {0, {}},
        {3, {1, 2, 3}},
        {5, {1, 2, 3, 4, 5}},
        {6, {1, 2, 3, 4, 5}},
        {18446744073709551615u, {1, 2, 3, 4, 5}},
    };
    for (const Caso& c : casos) {
        std::vector<int> lista = cinco;
        aplicar_tope(lista, c.tope);
        // 999 only labels the uncapped case in the failure message.
        EXPECT_EQ(lista, c.queda) << (c.tope ? *c.tope : 999);
    }
}

TEST(Configuracion, DestinoPropuesto) {
    VariablesDePrueba v;
    struct Caso {
        std::optional<std::string> valor;
        std::string destino;
    };
    // The last three cases show that a value with content comes back untouched, leading and
    // trailing blanks and non-ASCII letters included.
    const Caso casos[] = {
        {std::nullopt, "C:\\Vorn & Kethe"},
        {"", "C:\\Vorn & Kethe"},
        {"   ", "C:\\Vorn & Kethe"},
        {" \t\r\n", "C:\\Vorn & Kethe"},
        {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", "C:\\Vorn & Kethe"},  // Unicode blanks only
#ifndef _WIN32  // Windows keeps the environment in UTF-16: every value is Unicode there
        {"\xFF", "C:\\Vorn & Kethe"},  // not valid Unicode
#endif
        {"D:\\Juegos\\VK ", "D:\\Juegos\\VK "},  // the trailing blank stays
        {"  D:\\VK", "  D:\\VK"},
        {"D:\\Jue gos ñ", "D:\\Jue gos ñ"},
    };
    for (const Caso& c : casos) {
        // The same VariablesDePrueba is reused, so each case overwrites or unsets the previous
        // value.
        v.fijar(kVarDestino, c.valor);
        EXPECT_EQ(destino_propuesto(), c.destino) << (c.valor ? *c.valor : "(sin definir)");
    }
}

// Checks the data folder's fallbacks: unset gives "./Vorn & Kethe", a blank APPDATA is used
// untouched, and unreadable bytes count as unset.
TEST(Configuracion, CarpetaDatosInstalador) {
    VariablesDePrueba v;
    v.fijar(kVarAppData, std::nullopt);
    const std::filesystem::path sin = std::filesystem::path(".") / "Vorn & Kethe";
    EXPECT_EQ(carpeta_datos_instalador(), sin);
    EXPECT_TRUE(carpeta_datos_instalador().is_relative());
    v.fijar(kVarAppData, "/home/ana/Datos ñ");
    EXPECT_EQ(carpeta_datos_instalador(), ruta_desde_texto("/home/ana/Datos ñ") / "Vorn & Kethe");
    v.fijar(kVarAppData, "   ");  // no blank test for APPDATA
    EXPECT_EQ(carpeta_datos_instalador(), std::filesystem::path("   ") / "Vorn & Kethe");
#ifndef _WIN32  // Windows keeps the environment in UTF-16: every value is Unicode there
    v.fijar(kVarAppData, "\xFF");
    EXPECT_EQ(carpeta_datos_instalador(), sin);
#endif
}

TEST(Configuracion, CarpetaEscritorio) {
    VariablesDePrueba v;
    v.fijar(kVarPerfil, "/home/ana");
    // On a system that names a desktop, the result must equal it whether or not USERPROFILE is
    // set, so the test ends there.
    if (const auto sistema = escritorio_del_sistema()) {
        // Windows: the desktop the system names (OneDrive may have moved it), whatever
        // USERPROFILE says.
        EXPECT_EQ(carpeta_escritorio(), *sistema);
        v.fijar(kVarPerfil, std::nullopt);
        EXPECT_EQ(carpeta_escritorio(), *sistema);
        return;
    }
    // Elsewhere the desktop comes from USERPROFILE. Unsetting it yields the error with its cause
    // appended after a colon.
    auto r = carpeta_escritorio();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::filesystem::path("/home/ana/Desktop"));
    v.fijar(kVarPerfil, std::nullopt);
    r = carpeta_escritorio();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corto(), "USERPROFILE no está definido");
    EXPECT_EQ(r.error().completo(),
              "USERPROFILE no está definido: la variable de entorno no existe");
}

TEST(Configuracion, NecesariosParaJugar) {
    // The eight names are written out rather than taken from archivos_para_jugar, so a change to
    // the table shows up here.
    for (const char* n : {"hub.exe", "vkrt.dll", "d3d9.dll", "vk-ui.dll", "rasterlib.dll",
                          "vk-session.exe", "Vorn & Kethe.exe", "ArchiveManager.dll"}) {
        EXPECT_TRUE(necesario_para_jugar(n)) << n;
    }
    // Near misses: other cases, folder prefixes, a trailing blank, the empty name and a
    // lower-cased needed file.
    for (const char* n : {"HUB.EXE", "Hub.exe", "x/hub.exe", "./hub.exe", "hub.exe ", "",
                          "VornAndKethe.ico", "clientcfg.dat", "archivemanager.dll"}) {
        EXPECT_FALSE(necesario_para_jugar(n)) << n;
    }
    // Filtering keeps the needed names in input order and drops case variants and names with a
    // folder part.
    EXPECT_EQ(necesarios_para_jugar({"clientcfg.dat", "vkrt.dll", "HUB.EXE", "hub.exe",
                                     "setting/wndpos.dat", "d3d9.dll"}),
              (std::vector<std::string>{"vkrt.dll", "hub.exe", "d3d9.dll"}));
}

}  // namespace
}  // namespace vk
