#include "plataforma/procesos.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;
using prueba::con_delante;
using prueba::escribir_archivo;
using prueba::escribir_guion;
using prueba::esperar_archivo;
using prueba::leer_archivo;
using prueba::VariablesDePrueba;

TEST(LanzarDesacoplado, CorreEnSuCarpetaSinHeredarDescriptoresNiQuedarComoHijo) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: descriptores heredables, /proc y waitpid";
#else
    CarpetaTemporal tmp;
    const std::filesystem::path carpeta = tmp / "juego con blancos";
    std::filesystem::create_directories(carpeta);
    // A descriptor this process leaves inheritable: the program must not get it.
    const int heredable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(heredable, 3);
    escribir_guion(
        carpeta / "hub.exe",
        fmt::format("{{ pwd -P; echo \"$PPID\"; [ -e /proc/$$/fd/{0} ] && echo abierto || "
                    "echo cerrado; echo \"$#\"; }} > marca.tmp && mv marca.tmp marca\n",
                    heredable));

    auto r = lanzar_desacoplado(carpeta / "hub.exe", {}, carpeta);
    ::close(heredable);
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());

    // Nothing is left to reap: the intermediate child is gone, the program was adopted.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto marca = esperar_archivo(carpeta / "marca");
    ASSERT_TRUE(marca.has_value());
    const std::string esperado_cwd = std::filesystem::canonical(carpeta).string() + "\n";
    EXPECT_TRUE(marca->starts_with(esperado_cwd)) << *marca;
    EXPECT_EQ(marca->find(fmt::format("\n{}\n", ::getpid())), std::string::npos) << *marca;
    EXPECT_TRUE(marca->ends_with("\ncerrado\n0\n")) << *marca;
#endif
}

TEST(LanzarDesacoplado, BuscaLosNombresEnElPathYPasaLosArgumentosTalCual) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el programa de prueba es un guion de /bin/sh";
#else
    CarpetaTemporal tmp;
    escribir_guion(
        tmp / "bin" / "abridor",
        fmt::format("printf '%s|' \"$@\" > '{0}/marca.tmp' && mv '{0}/marca.tmp' '{0}/marca'\n",
                    tmp.ruta().string()));
    VariablesDePrueba v;
    v.fijar("PATH", con_delante(tmp / "bin"));
    const std::string argumentos[] = {"a b", "'$(x)'", "", "-n"};
    ASSERT_TRUE(lanzar_desacoplado("abridor", argumentos, std::nullopt).has_value());
    EXPECT_EQ(esperar_archivo(tmp / "marca"), "a b|'$(x)'||-n|");
#endif
}

TEST(LanzarDesacoplado, AbrirCarpetaUsaElAbridorDelEscritorio) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows la carpeta la abre el Explorador, no xdg-open";
#else
    CarpetaTemporal tmp;
    escribir_guion(
        tmp / "bin" / "xdg-open",
        fmt::format("printf '%s|' \"$@\" > '{0}/marca.tmp' && mv '{0}/marca.tmp' '{0}/marca'\n",
                    tmp.ruta().string()));
    VariablesDePrueba v;
    v.fijar("PATH", con_delante(tmp / "bin"));
    ASSERT_TRUE(abrir_carpeta(tmp / "Vorn & Kethe").has_value());
    EXPECT_EQ(esperar_archivo(tmp / "marca"), (tmp / "Vorn & Kethe").string() + "|");
#endif
}

TEST(LanzarDesacoplado, InformaLoQueImpideCrearElProceso) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: guiones de /bin/sh, permisos de ejecución y waitpid";
#else
    CarpetaTemporal tmp;
    escribir_guion(tmp / "hub.exe", "exit 0\n");
    escribir_archivo(tmp / "no-ejecutable", "#!/bin/sh\n");

    auto sin_carpeta = lanzar_desacoplado(tmp / "hub.exe", {}, tmp / "no-existe");
    ASSERT_FALSE(sin_carpeta.has_value());
    EXPECT_NE(sin_carpeta.error().corto().find("os error 2"), std::string::npos)
        << sin_carpeta.error().corto();

    auto sin_programa = lanzar_desacoplado(tmp / "no-existe", {}, tmp.ruta());
    ASSERT_FALSE(sin_programa.has_value());
    EXPECT_NE(sin_programa.error().corto().find("os error 2"), std::string::npos);

    auto sin_permiso = lanzar_desacoplado(tmp / "no-ejecutable", {}, std::nullopt);
    // root may run anything with an execute bit; this file has none at all.
    ASSERT_FALSE(sin_permiso.has_value());
    EXPECT_NE(sin_permiso.error().corto().find("os error 13"), std::string::npos);

    VariablesDePrueba v;
    v.fijar("PATH", (tmp / "vacia").string());
    EXPECT_FALSE(lanzar_desacoplado("hub.exe", {}, std::nullopt).has_value());
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
#endif
}

TEST(EjecutarYEsperar, DevuelveElCodigoDeSalida) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: los casos corren en sh";
#else
    struct Caso {
        std::vector<std::string> argumentos;
        int codigo;
    };
    const Caso casos[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 3"}, 3},
        {{"-c", "kill -9 $$"}, 128 + 9},
        {{"-c", "[ \"$1\" = \"a 'b' \\\"c\\\"\" ] && [ \"$#\" = 1 ]", "_", "a 'b' \"c\""}, 0},
    };
    for (const Caso& c : casos) {
        auto r = ejecutar_y_esperar("sh", c.argumentos);
        ASSERT_TRUE(r.has_value()) << c.argumentos[1];
        EXPECT_EQ(*r, c.codigo) << c.argumentos[1];
    }
#endif
}

TEST(EjecutarYEsperar, NoHeredaMasQueLosFlujosEstandar) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: descriptores heredables y /proc";
#else
    const int heredable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(heredable, 3);
    const std::string argumentos[] = {"-c", fmt::format("[ ! -e /proc/$$/fd/{} ]", heredable)};
    auto r = ejecutar_y_esperar("sh", argumentos);
    ::close(heredable);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0);
#endif
}

TEST(EjecutarYEsperar, UnProgramaQueNoExisteEsUnError) {
    auto r = ejecutar_y_esperar("vk-programa-que-no-existe", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().corto().find("os error 2"), std::string::npos) << r.error().corto();
}

TEST(LineaDeOrdenesWindows, CitaComoLaPartenLosProgramas) {
    struct Caso {
        std::vector<std::string> argumentos;
        std::string linea;
    };
    const Caso casos[] = {
        {{}, R"("explorer")"},
        {{R"(C:\Juegos\Vorn)"}, R"("explorer" C:\Juegos\Vorn)"},
        {{R"(C:\Vorn & Kethe)"}, R"("explorer" "C:\Vorn & Kethe")"},
        {{""}, R"("explorer" "")"},
        {{R"(C:\con blanco\)"}, R"("explorer" "C:\con blanco\\")"},
        {{R"(a"b)"}, R"("explorer" "a\"b")"},
        {{R"(a\"b)"}, R"("explorer" "a\\\"b")"},
        {{R"(a\\b c)"}, R"("explorer" "a\\b c")"},
        {{"-NoProfile", "-Command", "$s='a b';$s.Save()"},
         R"x("explorer" -NoProfile -Command "$s='a b';$s.Save()")x"},
        {{"tab\there"}, "\"explorer\" \"tab\there\""},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(linea_de_ordenes_windows("explorer", c.argumentos), c.linea);
    }
}

// PowerShell and the file manager are started by full path, never by a bare name that
// Windows would look up in the installer's own folder first.
TEST(ProgramasDeWindows, PorRutaCompletaDesdeLasCarpetasDelSistema) {
    namespace fs = std::filesystem;
    const fs::path sistema = fs::path("C:") / "Windows" / "System32";
    const fs::path windows = fs::path("C:") / "Windows";
    EXPECT_EQ(ruta_powershell(sistema), sistema / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    EXPECT_EQ(ruta_explorer(windows), windows / "explorer.exe");
    EXPECT_TRUE(ruta_powershell(sistema).has_parent_path());
    EXPECT_TRUE(ruta_explorer(windows).has_parent_path());
}

}  // namespace
}  // namespace vk
