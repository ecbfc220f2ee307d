/*
 * Tests the desktop launcher text built by contenido_lanzador and the shortcut written by
 * escribir_acceso_directo. The Exec and Path lines are checked for how awkward folder names are
 * escaped, and stray control characters must be refused. On POSIX the launcher is actually started
 * with gio, using a shell-script hub that records its own path and working folder. The writer
 * tests check that an older, longer file is replaced, the shortcut's name on each platform, and
 * that a missing desktop folder fails with a message naming the shortcut.
 */
#include "plataforma/acceso_directo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

TEST(ContenidoLanzador, RutasComunes) {
    auto texto = contenido_lanzador("/home/ana/Vorn & Kethe/hub.exe", "/home/ana/Vorn & Kethe");
    ASSERT_TRUE(texto.has_value());
    EXPECT_EQ(*texto,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Vorn & Kethe\n"
              "Exec=\"/home/ana/Vorn & Kethe/hub.exe\"\n"
              "Path=/home/ana/Vorn & Kethe\n"
              "Terminal=false\n");
}

TEST(ContenidoLanzador, RutasIncomodas) {
    struct Caso {
        std::string carpeta;
        std::string exec;  // the Exec value for carpeta + "/hub.exe"
        std::string path;  // the Path value
    };
    // As the expected strings show, the quoted Exec value backslash-escapes ", $ and `, and
    // doubles each backslash once more; % becomes %%. Path escapes a backslash as \\, trailing
    // spaces as \s, and newline, tab and CR as \n, \t, \r. For example, /j/a"b gives Exec
    // "/j/a\\"b/hub.exe" but Path /j/a"b unchanged.
    const Caso casos[] = {
        {R"(/j/a"b)", R"("/j/a\\"b/hub.exe")", R"(/j/a"b)"},
        {R"(/j/a\b)", R"("/j/a\\\\b/hub.exe")", R"(/j/a\\b)"},
        {"/j/$HOME", R"("/j/\\$HOME/hub.exe")", "/j/$HOME"},
        {"/j/`id`", R"("/j/\\`id\\`/hub.exe")", "/j/`id`"},
        {"/j/100%", R"("/j/100%%/hub.exe")", "/j/100%"},
        {"/j/%f", R"("/j/%%f/hub.exe")", "/j/%f"},
        {"/j/it's", R"("/j/it's/hub.exe")", "/j/it's"},
        {"/j/a;b#c=d", R"("/j/a;b#c=d/hub.exe")", "/j/a;b#c=d"},
        {"/j/fin ", R"("/j/fin /hub.exe")", R"(/j/fin\s)"},
        {"/j/dos  ", R"("/j/dos  /hub.exe")", R"(/j/dos\s\s)"},
        {"/j/a\nb\tc\rd", R"("/j/a\nb\tc\rd/hub.exe")", R"(/j/a\nb\tc\rd)"},
        {"/j/ñandú", R"("/j/ñandú/hub.exe")", "/j/ñandú"},
    };
    for (const Caso& c : casos) {
        auto texto = contenido_lanzador(c.carpeta + "/hub.exe", c.carpeta);
        ASSERT_TRUE(texto.has_value()) << c.carpeta;
        // The surrounding newlines anchor the match to a whole line, so a longer or shorter value
        // cannot pass.
        EXPECT_NE(texto->find("\nExec=" + c.exec + "\n"), std::string::npos) << *texto;
        EXPECT_NE(texto->find("\nPath=" + c.path + "\n"), std::string::npos) << *texto;
    }
}

// 0x01 and DEL are refused outright. The second case has it only in the working folder, so both
// arguments are checked.
TEST(ContenidoLanzador, RechazaOtrosCaracteresDeControl) {
    EXPECT_FALSE(contenido_lanzador("/j/a\x01/hub.exe", "/j/a\x01").has_value());
    EXPECT_FALSE(contenido_lanzador("/j/hub.exe", "/j/a\x7f").has_value());
}

// The launcher as the desktop runs it: GLib's launcher tool reads the file and starts Exec in
// Path. The program records its own path and its working folder.
TEST(ContenidoLanzador, ElEscritorioEjecutaExactamenteElHub) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el lanzador .desktop lo arranca gio";
#else
    CarpetaTemporal tmp;
    const std::filesystem::path marca = tmp / "marca";
    const std::string carpetas[] = {
        "Vorn & Kethe", R"(a "b" c)", R"(a\b\\c\)", "$HOME y $(id)",
        "`id`",         "it's ~",     "fin ",       "línea\nnueva\ty tab",
    };
    for (const std::string& nombre : carpetas) {
        const std::filesystem::path carpeta = tmp / nombre;
        const std::filesystem::path hub = carpeta / "hub.exe";
        // The script writes $0 and the physical working folder, separated by NUL, to a temporary
        // file and then renames it. The poll below therefore never reads a half-written marker. %s
        // is printf's and passes through fmt untouched; only {0} is filled.
        escribir_archivo(hub, fmt::format("#!/bin/sh\nprintf '%s\\0%s' \"$0\" \"$(pwd -P)\" > "
                                          "'{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                                          marca.string()));
        std::filesystem::permissions(hub, std::filesystem::perms::owner_all);
        auto texto = contenido_lanzador(hub.string(), carpeta.string());
        ASSERT_TRUE(texto.has_value());
        escribir_archivo(tmp / "lanzador.desktop", *texto);

        const std::string argumentos[] = {"launch", (tmp / "lanzador.desktop").string()};
        // A zero exit from gio only means the launch was requested. The hub may start later, hence
        // the polling.
        auto codigo = ejecutar_y_esperar("gio", argumentos);
        ASSERT_TRUE(codigo.has_value()) << fmt::format("{:#}", codigo.error());
        ASSERT_EQ(*codigo, 0) << nombre;
        std::optional<std::string> leido;
        // Polls for up to 250 × 20 ms, about 5 seconds.
        for (int i = 0; i < 250 && !leido; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            leido = leer_archivo(marca);
        }
        ASSERT_TRUE(leido.has_value()) << nombre;
        // The folder is made canonical because pwd -P resolves any links in the temporary path.
        EXPECT_EQ(*leido, hub.string() + '\0' + std::filesystem::canonical(carpeta).string())
            << nombre;
        // Removed so that the next folder's poll cannot read this marker.
        std::filesystem::remove(marca);
    }
#endif
}

TEST(EscribirAccesoDirecto, EscribeElLanzadorEnElEscritorio) {
#ifdef _WIN32
    // A shell link, in UTF-16 from end to end: a Turkish folder name (no single ANSI code
    // page holds ğ and ñ) survives, and the link read back must hold it.
    CarpetaTemporal tmp;
    std::filesystem::create_directories(tmp / "Desktop");
    const std::filesystem::path atajo = tmp / "Desktop" / "Vorn & Kethe.lnk";
    const std::filesystem::path juego = tmp / ruta_desde_texto("Oyunlar \u011f\u0131\u015f \u00f1");
    // The 4096 bytes are longer than the link, so a file that was not truncated would still show
    // them.
    escribir_archivo(atajo, std::string(4096, 'x'));  // an older file is replaced
    auto r = escribir_acceso_directo(atajo, juego / "hub.exe", juego);
    ASSERT_TRUE(r) << r.error().completo();
    // The working folder is kept as UTF-16 text in the file.
    const std::string lnk = leer_archivo(atajo).value_or("");
    const std::wstring carpeta = juego.wstring();
    // The wide string's raw bytes are searched in the file, which matches its UTF-16 form on
    // Windows.
    EXPECT_NE(lnk.find(std::string(reinterpret_cast<const char*>(carpeta.data()),
                                   carpeta.size() * sizeof(wchar_t))),
              std::string::npos);
    EXPECT_EQ(nombre_acceso_directo(), "Vorn & Kethe.lnk");
#else
    CarpetaTemporal tmp;
    std::filesystem::create_directories(tmp / "Desktop");
    const std::filesystem::path atajo = tmp / "Desktop" / "Vorn & Kethe.desktop";
    // Being longer than the launcher text, leftover bytes would make the exact comparison below
    // fail.
    escribir_archivo(atajo, std::string(4096, 'x'));  // an older, longer one is replaced
    ASSERT_TRUE(escribir_acceso_directo(atajo, tmp / "juego" / "hub.exe", tmp / "juego"));
    auto esperado =
        contenido_lanzador((tmp / "juego" / "hub.exe").string(), (tmp / "juego").string());
    ASSERT_TRUE(esperado.has_value());
    EXPECT_EQ(leer_archivo(atajo), *esperado);
    EXPECT_EQ(nombre_acceso_directo(), "Vorn & Kethe.desktop");
#endif
}

TEST(EscribirAccesoDirecto, SinCarpetaDelEscritorioFallaNombrandoElAtajo) {
    CarpetaTemporal tmp;
    const std::filesystem::path atajo =
        tmp / "Desktop" / ruta_desde_texto(nombre_acceso_directo());
    auto r = escribir_acceso_directo(atajo, tmp / "hub.exe", tmp.ruta());
    ASSERT_FALSE(r.has_value());
    // The expected message is the same on every platform.
    EXPECT_EQ(r.error().corto(), "WScript.Shell devolvió error creando " + texto_de_ruta(atajo));
    // A failed write must not create the desktop folder.
    EXPECT_FALSE(std::filesystem::exists(tmp / "Desktop"));
}

}  // namespace
}  // namespace vk
