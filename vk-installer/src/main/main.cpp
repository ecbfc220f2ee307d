// vk-installer: the setup and update program of Vorn & Kethe.
//
//   vk-installer                      the installer window (or a browser's app window)
//   vk-installer serve [--port N]     the same page, commands and events for a browser
//   vk-installer call <cmd> [<json>]  run one command and print its events and reply
//   vk-installer consulta|instala|verifica|desinstala <carpeta> [...]   the command line
//   vk-installer --version
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frente/contexto.hpp"
#include "main/frente_llamada.hpp"
#include "main/frente_terminal.hpp"
#include "main/origenes_por_defecto.hpp"
#include "navegador/frente_navegador.hpp"
#include "navegador/ventana_navegador.hpp"
#include "origen/http.hpp"
#include "plataforma/arranque.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/hilo.hpp"
#include "plataforma/modulo.hpp"
#include "ventana/entrada.hpp"

namespace {

[[noreturn]] void fatal(std::string_view mensaje) {
    fmt::print(stderr, "{}\n", mensaje);
    std::exit(1);
}

#if VK_CON_VENTANA
// The window shell, from its module beside the program. Only the window loads it: GTK and
// WebKitGTK take a quarter of a second and some 40 MiB to load, which `call` and `serve`
// need not pay.
vk::Resultado<vk::EjecutarVentana> cargar_ventana() {
    auto carpeta = vk::carpeta_del_programa();
    if (!carpeta) return vk::fallo(std::move(carpeta.error()));
    auto funcion = vk::funcion_de_modulo(*carpeta / VK_MODULO_VENTANA, vk::kFuncionVentana);
    if (!funcion) return vk::fallo(std::move(funcion.error()));
    return reinterpret_cast<vk::EjecutarVentana>(*funcion);
}
#endif

// The window: the native shell, or a browser's app window where the shell cannot be used
// (navegador/ventana_navegador.hpp).
int ventana() {
    // The context is built on a short-lived thread with a large stack, joined before going on.
    std::optional<vk::Resultado<vk::ContextoAplicacion>> contexto;
    if (!vk::ejecutar_con_pila(8u << 20, [&] { contexto = vk::construir_contexto(); })) {
        fatal("unable to create thread with 8MiB stack");
    }
    if (!*contexto) {
        fatal(fmt::format("construir el contexto de la aplicación: {:#}", contexto->error()));
    }
    [[maybe_unused]] const bool en_navegador = vk::leer_variable("VK_VENTANA") == "navegador";
#if VK_CON_VENTANA
    if (!en_navegador) {
        auto ejecutar = cargar_ventana();
        if (ejecutar) {
            if (auto r = (*ejecutar)(**contexto); !r) {
                fatal(fmt::format("arrancar la ventana del instalador: {:#}", r.error()));
            }
            // The window is closed: the process ends here. Commands still running (an install,
            // say) end with it, so no static destructor runs under their feet.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        // Without GTK or WebKitGTK on this system the page can still be shown by a browser.
        fmt::print(stderr,
                   "aviso: la ventana propia no se pudo cargar ({:#}); se abre en el navegador\n",
                   ejecutar.error());
    }
#endif
    if (auto r = vk::ejecutar_ventana_navegador(**contexto); !r) {
        fatal(fmt::format("arrancar la ventana del instalador: {:#}", r.error()));
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

int principal(std::span<const std::string_view> args) {
    vk::iniciar_http();  // before any thread starts

    if (auto r = vk::rellenar_origenes_por_defecto(); !r) fatal(fmt::format("{:#}", r.error()));
    if (args.empty()) return ventana();
    if (args[0] == "call") return vk::ejecutar_llamada(args.subspan(1));
    if (vk::es_orden_de_terminal(args[0])) return vk::ejecutar_terminal(args);
    if (args[0] == "serve") return vk::ejecutar_navegador(args.subspan(1));
    if (args[0] == "--version" && args.size() == 1) {
        const vk::Identidad id;
        fmt::print("{} {} ({})\n", id.nombre, id.version, id.identificador);
        return 0;
    }
    fmt::print(stderr,
               "uso: vk-installer\n"
               "     vk-installer consulta|instala|verifica|desinstala <carpeta> "
               "[--cliente hd|d12] [--idioma es|en|tr] [--json]\n"
               "     vk-installer serve [--port N]\n"
               "     vk-installer call <comando> ['<objeto JSON de argumentos>']\n"
               "     vk-installer --help\n");
    return 2;
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the narrow main() would get them in the ANSI
// code page, which cannot carry most of the names a player may type.
int wmain(int argc, wchar_t** argv) {
    vk::preparar_proceso();  // first: closed standard descriptors, SIGPIPE
    vk::preparar_flujos_estandar();
    auto args = vk::argumentos_utf8(argc, argv);
    if (!args) {
        fmt::print(stderr, "{:#}\n", args.error());
        return 2;
    }
    const std::vector<std::string_view> vistas(args->begin(), args->end());
    return principal(vistas);
}
#else
int main(int argc, char** argv) {
    vk::preparar_proceso();  // first: closed standard descriptors, SIGPIPE
    vk::preparar_flujos_estandar();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return principal(args);
}
#endif
