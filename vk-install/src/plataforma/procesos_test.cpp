/*
 * Tests the process launchers by running small shell scripts that write what they observe (working
 * folder, parent pid, open descriptors, arguments) into a file under a temporary name. The script
 * then renames it, so the marker appears only when complete. Descriptor checks first open an
 * inheritable /dev/null descriptor in this process and then look for its number under /proc in the
 * program. The quoting, explorer-path and missing-program tests run on every platform; the rest
 * skip on Windows.
 */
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
    // The blank in the folder name checks that the working folder reaches the program as one
    // piece.
    const std::filesystem::path carpeta = tmp / "juego con blancos";
    std::filesystem::create_directories(carpeta);
    // A descriptor this process leaves inheritable: the program must not get it.
    const int heredable = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams; only a number of 3 or more can show whether
    // other descriptors leak.
    ASSERT_GE(heredable, 3);
    // In fmt::format, {{ and }} are the shell's braces for a group, and {0} is the descriptor
    // number. The script records, one per line, the physical working folder, its parent pid, open
    // or closed, and its argument count.
    escribir_guion(
        carpeta / "hub.exe",
        fmt::format("{{ pwd -P; echo \"$PPID\"; [ -e /proc/$$/fd/{0} ] && echo abierto || "
                    "echo cerrado; echo \"$#\"; }} > marca.tmp && mv marca.tmp marca\n",
                    heredable));

    // The call returns only after exec has succeeded or failed, so closing the descriptor
    // afterwards cannot hide a leak.
    auto r = lanzar_desacoplado(carpeta / "hub.exe", {}, carpeta);
    ::close(heredable);
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());

    // Nothing is left to reap: the intermediate child is gone, the program was adopted.
    errno = 0;
    // waitpid(-1) fails with ECHILD only when this process has no child at all, running or zombie:
    // the intermediate child was reaped inside the call.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto marca = esperar_archivo(carpeta / "marca");
    ASSERT_TRUE(marca.has_value());
    // canonical, because pwd -P prints the folder with symbolic links resolved.
    const std::string esperado_cwd = std::filesystem::canonical(carpeta).string() + "\n";
    EXPECT_TRUE(marca->starts_with(esperado_cwd)) << *marca;
    // The program's parent pid must not be this process's, since it was adopted rather than left
    // as a child.
    EXPECT_EQ(marca->find(fmt::format("\n{}\n", ::getpid())), std::string::npos) << *marca;
    // "cerrado": the inheritable descriptor was not passed on; "0": no arguments were given.
    EXPECT_TRUE(marca->ends_with("\ncerrado\n0\n")) << *marca;
#endif
}

TEST(LanzarDesacoplado, BuscaLosNombresEnElPathYPasaLosArgumentosTalCual) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el programa de prueba es un guion de /bin/sh";
#else
    CarpetaTemporal tmp;
    // printf '%s|' ends every argument with a bar, so an empty argument shows as nothing between
    // two bars.
    escribir_guion(
        tmp / "bin" / "abridor",
        fmt::format("printf '%s|' \"$@\" > '{0}/marca.tmp' && mv '{0}/marca.tmp' '{0}/marca'\n",
                    tmp.ruta().string()));
    VariablesDePrueba v;
    v.fijar("PATH", con_delante(tmp / "bin"));
    // A blank, shell syntax, an empty string and an option-like word must each arrive as one
    // untouched argument, since no shell takes part.
    const std::string argumentos[] = {"a b", "'$(x)'", "", "-n"};
    ASSERT_TRUE(lanzar_desacoplado("abridor", argumentos, std::nullopt).has_value());
    EXPECT_EQ(esperar_archivo(tmp / "marca"), "a b|'$(x)'||-n|");
#endif
}

// An empty or relative element of PATH would find programs in the current folder.
TEST(BuscarEnPath, SaltaLosElementosVaciosYRelativos) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows no se busca en PATH";
#else
    CarpetaTemporal tmp;
    escribir_guion(tmp / "abridor", "exit 0\n");
    escribir_guion(tmp / "bin" / "abridor", "exit 0\n");
    const std::filesystem::path antes = std::filesystem::current_path();
    std::filesystem::current_path(tmp.ruta());
    VariablesDePrueba v;
    // Each of these PATH values holds only empty or relative elements. "" and ":" are empty
    // elements, "/no-existe::/tampoco" has one between the colons, and "bin" and "./bin" are
    // relative. Execvp would find tmp/abridor or tmp/bin/abridor through them from this working
    // folder.
    for (const char* path : {"", ":", "/no-existe::/tampoco", "bin", "./bin"}) {
        v.fijar("PATH", path);
        EXPECT_EQ(buscar_en_path("abridor"), std::nullopt) << path;
    }
    // A missing absolute folder first, then the real one: the search moves past the miss.
    v.fijar("PATH", "/no-existe:" + (tmp / "bin").string());
    EXPECT_EQ(buscar_en_path("abridor"), tmp / "bin" / "abridor");
    // Only EXPECT checks come before this, so the working folder is always restored for later
    // tests.
    std::filesystem::current_path(antes);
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
    // A name with a blank and "&" must reach xdg-open as one argument.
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

    // The grandchild's failed chdir reports ENOENT through the pipe.
    auto sin_carpeta = lanzar_desacoplado(tmp / "hub.exe", {}, tmp / "no-existe");
    ASSERT_FALSE(sin_carpeta.has_value());
    EXPECT_NE(sin_carpeta.error().corto().find("os error 2"), std::string::npos)
        << sin_carpeta.error().corto();

    // A path with a slash is not searched; the failed exec itself reports ENOENT.
    auto sin_programa = lanzar_desacoplado(tmp / "no-existe", {}, tmp.ruta());
    ASSERT_FALSE(sin_programa.has_value());
    EXPECT_NE(sin_programa.error().corto().find("os error 2"), std::string::npos);

    // The file exists but has no execute bit, so exec fails with EACCES (13).
    auto sin_permiso = lanzar_desacoplado(tmp / "no-ejecutable", {}, std::nullopt);
    // root may run anything with an execute bit; this file has none at all.
    ASSERT_FALSE(sin_permiso.has_value());
    EXPECT_NE(sin_permiso.error().corto().find("os error 13"), std::string::npos);

    VariablesDePrueba v;
    // The only PATH folder does not exist, so the lookup fails before any fork.
    v.fijar("PATH", (tmp / "vacia").string());
    EXPECT_FALSE(lanzar_desacoplado("hub.exe", {}, std::nullopt).has_value());
    // No child may be left behind by a lookup that failed before forking.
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
    // The third case gives 128 + 9 = 137 for a process killed by SIGKILL. In the last case, sh -c
    // takes "_" as $0, so the quoted text must arrive whole as $1 and as the only positional
    // argument.
    const Caso casos[] = {
        {{"-c", "exit 0"}, 0},
        {{"-c", "exit 3"}, 3},
        {{"-c", "kill -9 $$"}, 128 + 9},
        {{"-c", "[ \"$1\" = \"a 'b' \\\"c\\\"\" ] && [ \"$#\" = 1 ]", "_", "a 'b' \"c\""}, 0},
    };
    for (const Caso& c : casos) {
        auto r = ejecutar_y_esperar("sh", c.argumentos);
        // argumentos[1] is the script text, which names the failing case.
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
    // $$ is the shell's own pid; the script exits 0 only when the descriptor number is absent
    // there.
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

#ifndef _WIN32
// Whether the process runs (a zombie does not: it has ended and waits to be reaped).
bool corre(pid_t pid) {
    // A line of /proc/<pid>/stat reads like "1234 (sleep) S ...". The name in parentheses may
    // itself hold ") ", so the last ") " is used, and the state letter sits two characters after
    // it. In that example it is 'S', or 'Z' for a zombie.
    auto stat = leer_archivo(fmt::format("/proc/{}/stat", pid));
    if (!stat) return false;
    const std::size_t cierre = stat->rfind(") ");
    return cierre != std::string::npos && stat->at(cierre + 2) != 'Z';
}

bool deja_de_correr(pid_t pid) {
    // At most 250 waits of 20 ms each, about five seconds.
    for (int i = 0; i < 250 && corre(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !corre(pid);
}

pid_t pid_en(const std::filesystem::path& archivo) {
    auto texto = esperar_archivo(archivo);
    // 0 when the file never appeared, which the callers' ASSERT_GT rejects.
    return texto ? static_cast<pid_t>(std::stol(*texto)) : 0;
}
#endif

TEST(LanzarHijo, FlujosAlDispositivoNuloSinOtrosDescriptoresYArgumentosTalCual) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: descriptores y /proc";
#else
    CarpetaTemporal tmp;
    const int heredable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(heredable, 3);
    escribir_guion(
        tmp / "navegador",
        fmt::format("flujos=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                    "{{ echo \"$flujos\"; "
                    "[ -e /proc/$$/fd/{} ] && echo abierto || echo cerrado; "
                    "printf '%s|' \"$@\"; echo; }} "
                    "> '{}/marca.tmp' && mv '{}/marca.tmp' '{}/marca'; exec sleep 300\n",
                    heredable, tmp.ruta().string(), tmp.ruta().string(), tmp.ruta().string()));
    // The expected output ends in "a b||": the first argument keeps its blank, the empty one gives
    // an empty field, and echo then ends the line.
    const std::string argumentos[] = {"--app=http://127.0.0.1:1/?token=a b", ""};
    auto hijo = lanzar_hijo(tmp / "navegador", argumentos);
    ::close(heredable);
    ASSERT_TRUE(hijo.has_value()) << fmt::format("{:#}", hijo.error());
    EXPECT_EQ(esperar_archivo(tmp / "marca"),
              "/dev/null\n/dev/null\n/dev/null\ncerrado\n--app=http://127.0.0.1:1/?token=a b||\n");
    // The script ends in exec sleep 300, so it still runs here.
    EXPECT_FALSE((*hijo)->termino());
    (*hijo)->terminar(std::chrono::seconds(5));
    EXPECT_TRUE((*hijo)->termino());
    // terminar reaped the program, so no child of this process remains.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "reaped";
    EXPECT_EQ(errno, ECHILD);
#endif
}

// A browser is a family of processes: ending it ends the helpers too, also those that
// outlive the program, and a program that ignores the polite request is killed after the grace.
TEST(LanzarHijo, TerminarAcabaConElGrupoEnteroYConQuienIgnoraLaPeticion) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: grupos de procesos y señales";
#else
    CarpetaTemporal tmp;
    struct Caso {
        const char* que;
        std::string guion;
        bool termina_solo;
    } casos[] = {
        {"el programa sigue",
         "sleep 300 & echo $! > ayudante.tmp; mv ayudante.tmp ayudante; wait\n", false},
        {"el programa terminó y el ayudante no",
         "sleep 300 & echo $! > ayudante.tmp; mv ayudante.tmp ayudante; exit 0\n", true},
        {"el programa ignora SIGTERM",
         "trap '' TERM; sleep 300 & echo $! > ayudante.tmp; mv ayudante.tmp ayudante; "
         "while :; do wait; done\n",
         false},
    };
    // Case one keeps the program running; case two lets the program exit while the helper stays;
    // case three makes the program ignore SIGTERM so that only SIGKILL ends it.
    for (const Caso& c : casos) {
        std::filesystem::remove(tmp / "ayudante");
        // The cd makes the script's relative file names land in tmp.
        escribir_guion(tmp / "navegador", fmt::format("cd '{}'; {}", tmp.ruta().string(), c.guion));
        auto hijo = lanzar_hijo(tmp / "navegador", {});
        ASSERT_TRUE(hijo.has_value()) << c.que;
        // Waits for the helper's pid, which the script writes under a temporary name and then
        // renames.
        const pid_t ayudante = pid_en(tmp / "ayudante");
        ASSERT_GT(ayudante, 0) << c.que;
        if (c.termina_solo) {
            // termino uses WNOWAIT, so the ended program stays a zombie and the group number stays
            // taken for the kill that follows.
            for (int i = 0; i < 250 && !(*hijo)->termino(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE((*hijo)->termino()) << c.que;
            // The helper outlives the program that started it.
            EXPECT_TRUE(corre(ayudante)) << c.que;
        } else {
            EXPECT_FALSE((*hijo)->termino()) << c.que;
        }
        // With a 300 ms grace the SIGTERM-ignoring case is killed soon after; three seconds bounds
        // the whole call.
        const auto antes = std::chrono::steady_clock::now();
        (*hijo)->terminar(std::chrono::milliseconds(300));
        EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(3)) << c.que;
        EXPECT_TRUE((*hijo)->termino()) << c.que;
        // The helper is in the program's process group, so the signal to the group reaches it too.
        EXPECT_TRUE(deja_de_correr(ayudante)) << c.que;
        (*hijo)->terminar(std::chrono::milliseconds(300));  // idempotent
    }
#endif
}

TEST(LanzarHijo, UnProgramaQueNoExisteEsUnError) {
    CarpetaTemporal tmp;
    auto r = lanzar_hijo(tmp / "no-existe", {});
    // resolver_programa keeps a path with a slash as it is, so posix_spawn fails with ENOENT.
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

// The file manager is started by full path, never by a bare name that Windows would look up
// in the installer's own folder first.
TEST(ProgramasDeWindows, PorRutaCompletaDesdeLasCarpetasDelSistema) {
    namespace fs = std::filesystem;
    // Only the path is built here, so the test runs on every platform.
    const fs::path windows = fs::path("C:") / "Windows";
    EXPECT_EQ(ruta_explorer(windows), windows / "explorer.exe");
    EXPECT_TRUE(ruta_explorer(windows).has_parent_path());
}

}  // namespace
}  // namespace vk
