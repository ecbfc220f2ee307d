// vk-installer: the setup and update program of Vorn & Kethe.
//
//   vk-installer                      the installer window (or a browser's app window); on
//                                     Windows a program of the window kind, whose twin
//                                     vk-installer-consola.exe takes the command lines below
//   vk-installer --desinstalar <carpeta>   the window on the uninstall confirmation for that
//                                     folder: what the system's list of programs starts
//   vk-installer serve [--port N]     the same page, commands and events for a browser
//   vk-installer call <cmd> [<json>]  run one command and print its events and reply
//   vk-installer consulta|instala|verifica|desinstala <carpeta> [...]   the command line
//   vk-installer --version
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comandos/programas.hpp"
#include "frente/contexto.hpp"
#include "lib/configuracion.hpp"
#include "main/aviso_de_arranque.hpp"
#include "main/frente_llamada.hpp"
#include "main/frente_terminal.hpp"
#include "main/origenes_por_defecto.hpp"
#include "navegador/frente_navegador.hpp"
#include "navegador/ventana_navegador.hpp"
#include "origen/http.hpp"
#include "plataforma/arranque.hpp"
#include "plataforma/aviso_al_usuario.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/desvio_errores.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/hilo.hpp"
#include "plataforma/modulo.hpp"
#include "plataforma/rutas.hpp"
#include "ventana/entrada.hpp"

namespace {

#ifdef VK_PROGRAMA_DE_VENTANA
// The player's program on Windows: of the window kind, so a double click opens no console.
constexpr bool kProgramaDeVentana = true;
#else
constexpr bool kProgramaDeVentana = false;
#endif
// Its twin for the command line, of the console kind (built beside it on Windows).
constexpr std::string_view kProgramaDeConsola = "vk-installer-consola.exe";
// The log of the player's window, in the installer's data folder.
constexpr std::string_view kBitacora = "vk-installer.log";
constexpr std::uint64_t kTopeBitacora = 1u << 20;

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
// (navegador/ventana_navegador.hpp). Returns once the window is closed; fails with the
// message the process ends with when it cannot be shown.
vk::Resultado<void> ventana(std::string ancla) {
    // The context is built on a short-lived thread with a large stack, joined before going on.
    std::optional<vk::Resultado<vk::ContextoAplicacion>> contexto;
    if (!vk::ejecutar_con_pila(8u << 20, [&] { contexto = vk::construir_contexto(); })) {
        return vk::fallo("unable to create thread with 8MiB stack");
    }
    if (!*contexto) {
        return vk::fallo(contexto->error().con_contexto("construir el contexto de la aplicación"));
    }
    (*contexto)->ventana.ancla = std::move(ancla);
    [[maybe_unused]] const bool en_navegador = vk::leer_variable("VK_VENTANA") == "navegador";
#if VK_CON_VENTANA
    if (!en_navegador) {
        auto ejecutar = cargar_ventana();
        if (ejecutar) {
            if (auto r = (*ejecutar)(**contexto); !r) {
                return vk::fallo(r.error().con_contexto("arrancar la ventana del instalador"));
            }
            return {};
        }
        // Without GTK or WebKitGTK on this system the page can still be shown by a browser.
        fmt::print(stderr,
                   "aviso: la ventana propia no se pudo cargar ({:#}); se abre en el navegador\n",
                   ejecutar.error());
    }
#endif
    if (auto r = vk::ejecutar_ventana_navegador(**contexto); !r) {
        return vk::fallo(r.error().con_contexto("arrancar la ventana del instalador"));
    }
    return {};
}

// The arguments that open the window: none, or the uninstall of one folder.
bool abre_la_ventana(std::span<const std::string_view> args) {
    return args.empty() || (args.size() == 2 && args[0] == vk::kOpcionDesinstalar);
}

// The exit status of the command line; a start-up failure is the message the process ends
// with (status 1).
vk::Resultado<int> principal(std::span<const std::string_view> args) {
    vk::iniciar_http();  // before any thread starts

    if (auto r = vk::rellenar_origenes_por_defecto(); !r) return vk::fallo(std::move(r.error()));
    if (abre_la_ventana(args)) {
        std::string ancla = args.empty() ? "" : vk::ancla_desinstalar(args[1]);
        if (auto r = ventana(std::move(ancla)); !r) return vk::fallo(std::move(r.error()));
        return 0;
    }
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
               "     vk-installer --desinstalar <carpeta>\n"
               "     vk-installer serve [--port N]\n"
               "     vk-installer call <comando> ['<objeto JSON de argumentos>']\n"
               "     vk-installer --help\n");
    return 2;
}

// The whole run. In the player's window of the window program there is no console: what goes
// to the standard error stream goes to the log, and a start-up failure to a message box too.
int ejecutar(std::span<const std::string_view> args) {
    const bool con_ventana = abre_la_ventana(args);
    const bool del_jugador = kProgramaDeVentana && con_ventana;
    if (kProgramaDeVentana && !con_ventana && !vk::hay_flujo_estandar(vk::FlujoEstandar::salida)) {
        // Typed in a console, which a program of the window kind cannot answer on.
        const auto aviso = vk::aviso_sin_consola(vk::idioma_del_sistema(), kProgramaDeConsola);
        vk::mostrar_error_al_usuario(aviso.titulo, aviso.texto);
        return 2;
    }
    std::unique_ptr<vk::DesvioDeErrores> desvio;
    std::string bitacora;
    if (del_jugador) {
        const std::filesystem::path ruta =
            vk::carpeta_datos_instalador() / vk::ruta_desde_texto(kBitacora);
        // Without a log the window still opens; only its diagnostics are lost.
        if (auto d = vk::DesvioDeErrores::iniciar(ruta, kTopeBitacora)) {
            desvio = std::move(*d);
            bitacora = vk::texto_de_ruta(ruta);
        }
    }

    const vk::Resultado<int> r = principal(args);
    if (!r) fmt::print(stderr, "{:#}\n", r.error());
    if (desvio) desvio->terminar();
    if (!r && del_jugador) {
        const auto aviso = vk::aviso_de_arranque(vk::idioma_del_sistema(),
                                                 fmt::format("{:#}", r.error()), bitacora);
        vk::mostrar_error_al_usuario(aviso.titulo, aviso.texto);
    }
    const int estado = r ? *r : 1;
    if (con_ventana) {
        // The window is closed: the process ends here. Commands still running (an install,
        // say) end with it, so no static destructor runs under their feet.
        std::fflush(nullptr);
        std::_Exit(estado);
    }
    return estado;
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
    return ejecutar(vistas);
}
#else
int main(int argc, char** argv) {
    vk::preparar_proceso();  // first: closed standard descriptors, SIGPIPE
    vk::preparar_flujos_estandar();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return ejecutar(args);
}
#endif
