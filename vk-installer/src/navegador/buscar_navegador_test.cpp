/*
 * Tests browser selection: programa_de_orden on quoted, unquoted and malformed command lines,
 * candidatos_de_navegador on combinations of DatosNavegador, the family check by file name,
 * elegir_navegador's first-match order, and, on POSIX only, buscar_navegador end to end with a
 * temporary PATH and VK_NAVEGADOR.
 */
#include "navegador/buscar_navegador.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

TEST(ProgramaDeOrden, SacaElProgramaDeLaOrdenQueGuardaWindows) {
    struct Caso {
        std::string_view orden;
        // nullopt marks a command line from which no program may be taken.
        std::optional<std::string> programa;
    } casos[] = {
        {R"("C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe" --single-argument %1)",
         R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
        {R"(  "C:\Apps\chrome.exe")", R"(C:\Apps\chrome.exe)"},
        {R"("C:\Apps\chrome.exe"--flag)", R"(C:\Apps\chrome.exe)"},
        // App Paths often hold the path alone, blanks and all, without quotes.
        {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
         R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
        {R"(C:\Program Files\Mozilla Firefox\FIREFOX.EXE -osint -url "%1")",
         R"(C:\Program Files\Mozilla Firefox\FIREFOX.EXE)"},
        // ".exe" inside a folder's name is not the end of the program.
        {R"(C:\a.exe.d\b.exe %1)", R"(C:\a.exe.d\b.exe)"},
        {"\tC:\\PROGRA~1\\b.exe\t%1", R"(C:\PROGRA~1\b.exe)"},
        {R"(C:\Apps\navegador -url %1)", R"(C:\Apps\navegador)"},
        {R"("C:\Apps\chrome.exe --flag)", std::nullopt},
        {R"("" %1)", std::nullopt},
        {R"(C:\a"b.exe %1)", std::nullopt},
        {R"(" " %1)", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const Caso& c : casos) {
        // The input is printed on failure so the failing case can be told apart.
        EXPECT_EQ(programa_de_orden(c.orden), c.programa) << c.orden;
    }
}

// Each case gives the list candidatos_de_navegador must return: a blank forced value falls back to
// the Windows entries plus the bare names, quotes are stripped, and the order is machine, user,
// default browser.
TEST(CandidatosDeNavegador, ElForzadoSoloLuegoEdgeElPredeterminadoYLosDeLinux) {
    // The bare names that end every list unless a non-blank program is forced.
    const std::vector<std::string> linux = {"chromium", "chromium-browser", "google-chrome"};
    // Takes `antes` by value and returns it with the bare names appended, to build expected lists.
    auto con_linux = [&](std::vector<std::string> antes) {
        antes.insert(antes.end(), linux.begin(), linux.end());
        return antes;
    };
    struct Caso {
        const char* que;
        DatosNavegador datos;
        std::vector<std::string> candidatos;
    } casos[] = {
        {"nada", {}, linux},
        {"forzado",
         {.forzado = "/opt/x/chromium", .edge_maquina = R"(C:\e.exe)"},
         {"/opt/x/chromium"}},
        {"forzado en blanco",
         {.forzado = "  ", .edge_usuario = R"(C:\u\e.exe)"},
         con_linux({R"(C:\u\e.exe)"})},
        {"todo Windows",
         {.edge_maquina = R"("C:\m\msedge.exe")",
          .edge_usuario = R"(C:\u\msedge.exe)",
          .orden_predeterminada = R"("C:\c\chrome.exe" -- "%1")"},
         con_linux({R"(C:\m\msedge.exe)", R"(C:\u\msedge.exe)", R"(C:\c\chrome.exe)"})},
        {"valores sin programa",
         {.edge_maquina = "", .orden_predeterminada = R"("sin cerrar)"},
         linux},
        // Firefox, say, gets --app and opens an ordinary window that never shows the page.
        {"predeterminado fuera de la familia",
         {.orden_predeterminada = R"("C:\Program Files\Mozilla Firefox\firefox.exe" -osint -url "%1")"},
         linux},
    };
    for (const Caso& c : casos) {
        // `c.que` names the case in a failure message.
        EXPECT_EQ(candidatos_de_navegador(c.datos), c.candidatos) << c.que;
    }
}

TEST(FamiliaChromium, PorElNombreDelPrograma) {
    // Paths of either system and bare names both count, and case does not matter.
    for (std::string_view si : {R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)",
                                R"(C:\Apps\CHROME.EXE)", "/usr/bin/chromium", "google-chrome",
                                R"(C:\b\brave.exe)", R"(C:\v\vivaldi.exe)"}) {
        EXPECT_TRUE(es_de_la_familia_chromium(si)) << si;
    }
    // "chrome.exe.bak" fails because only a trailing ".exe" is dropped; "" matches no name.
    for (std::string_view no : {R"(C:\Program Files\Mozilla Firefox\firefox.exe)",
                                R"(C:\o\opera.exe)", R"(C:\x\chrome.exe.bak)", "msedge-viejo", ""}) {
        EXPECT_FALSE(es_de_la_familia_chromium(no)) << no;
    }
}

TEST(ElegirNavegador, ElPrimeroQueSeResuelve) {
    const std::vector<std::string> candidatos = {"a", "b", "c"};
    std::vector<std::string> preguntados;
    // Records each name it is asked about and resolves all but "a", so the answer is /bin/b and
    // "c" must never be asked.
    auto resolver = [&](std::string_view c) -> std::optional<std::filesystem::path> {
        preguntados.emplace_back(c);
        if (c == "a") return std::nullopt;
        return std::filesystem::path("/bin") / c;
    };
    EXPECT_EQ(elegir_navegador(candidatos, resolver), std::filesystem::path("/bin/b"));
    EXPECT_EQ(preguntados, (std::vector<std::string>{"a", "b"}));
    // An empty list gives nullopt without calling the resolver.
    EXPECT_EQ(elegir_navegador({}, resolver), std::nullopt);
}

TEST(BuscarNavegador, ElForzadoDebeExistirYLosDemasSeBuscanEnElPath) {
#ifdef _WIN32
    // Skipped on Windows, where bare names are not resolved through PATH.
    GTEST_SKIP() << "solo POSIX: los nombres sueltos se buscan en PATH";
#else
    prueba::CarpetaTemporal tmp;
    // Only chromium-browser exists, the second bare name, so "chromium" must fail to resolve
    // before it is found.
    prueba::escribir_guion(tmp / "bin" / "chromium-browser", "exit 0\n");
    prueba::VariablesDePrueba v;
    // PATH holds only the temporary folder, so no browser installed on the machine can be picked.
    v.fijar("PATH", (tmp / "bin").string());
    // Clearing VK_NAVEGADOR lets the search reach the bare names.
    v.fijar("VK_NAVEGADOR", std::nullopt);
    auto hallado = buscar_navegador();
    ASSERT_TRUE(hallado.has_value()) << fmt::format("{:#}", hallado.error());
    EXPECT_EQ(*hallado, tmp / "bin" / "chromium-browser");

    // A forced path with a folder that does not exist must fail with the forced message, not fall
    // back to chromium-browser, which is still in PATH.
    v.fijar("VK_NAVEGADOR", (tmp / "falta").string());
    auto forzado = buscar_navegador();
    ASSERT_FALSE(forzado.has_value());
    EXPECT_EQ(
        fmt::format("{:#}", forzado.error()),
        fmt::format("VK_NAVEGADOR: no se encuentra el programa {}", (tmp / "falta").string()));

    v.fijar("VK_NAVEGADOR", std::nullopt);
    // PATH now names a folder that was never created, so no candidate resolves and the general
    // message is expected.
    v.fijar("PATH", (tmp / "vacia").string());
    auto ninguno = buscar_navegador();
    ASSERT_FALSE(ninguno.has_value());
    EXPECT_EQ(fmt::format("{:#}", ninguno.error()),
              "no se encontró un navegador con el que abrir la ventana (Edge, Chromium o Chrome)");
#endif
}

}  // namespace
}  // namespace vk
