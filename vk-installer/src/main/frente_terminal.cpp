/*
 * Runs the four terminal commands parsed with CLI11. With --json, it hands the same arguments to
 * `ejecutar_llamada` for its JSON lines; otherwise it dispatches through `despachar` with a
 * `Pantalla` as the application. `Pantalla` turns avance events into one redrawn progress line on
 * a terminal, or throttled plain lines elsewhere. It prints notices above that line, and after the
 * reply closes the line before a per-command summary. An interrupt handler shares the `Pantalla`,
 * ends the line and exits with 130. A --limite value goes into the environment before either path
 * runs.
 */
#include "main/frente_terminal.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comandos/comandos.hpp"
#include "lib/configuracion.hpp"
#include "main/frente_llamada.hpp"
#include "main/linea_avance.hpp"
#include "main/textos_terminal.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/terminal.hpp"

namespace vk {
namespace {

// The exit codes listed match what `ejecutar_terminal` and the interrupt handler return.
constexpr std::string_view kEntorno = R"(Variables de entorno:
  VK_DEPOT_BASE     origen del depot (binarios y, si no hay otro, los datos del juego)
  VK_TIGRIS_BASE    segunda opción para el origen del depot
  VK_BLOQUES_BASE   origen del almacén de bloques (vacía: el depot)
  VK_LIGERO_BASE    origen del cliente ligero (d12)
  VK_MAX_BLOCKS     tope de bloques bajados en una ejecución
  VK_LIMITE_DESCARGA  límite de velocidad de todas las descargas juntas (5M, 800K; 0: ninguno)
  APPDATA           carpeta de datos del instalador (recuerda el cliente elegido)
  USERPROFILE       perfil del usuario: el acceso directo va a su Desktop

Salida: 0 hecho, 1 rechazado (el mensaje va a stderr), 2 uso incorrecto, 130 interrumpido
(Ctrl-C; lo bajado se conserva y la próxima ejecución sigue desde ahí).)";

// Filled by the CLI11 bindings below; `orden` is set by the chosen subcommand's callback.
struct Opciones {
    std::string orden;
    std::string carpeta;
    std::string cliente = "hd";
    std::string idioma = "es";
    // Set only when --limite is given, which only instala accepts.
    std::optional<std::string> limite;
    bool json = false;
};

// Writes to stdout and keeps the progress line: several threads emit events at once, and a
// notice or the summary must not land in the middle of the line.
class Pantalla final : public Aplicacion {
  public:
    // `terminal` means stdout is a terminal: the progress line is redrawn in place; otherwise
    // whole lines are written.
    Pantalla(const TextosTerminal& textos, bool terminal) : textos_(textos), terminal_(terminal) {}

    void emitir(std::string_view evento, const Json& payload) noexcept override {
        // Only avance events are shown; any other event is ignored.
        if (evento != "avance") return;
        try {
            std::lock_guard bloqueo(mutex_);
            const auto aviso = payload.find("aviso");
            // A notice is an avance whose fase is "aviso" with a string `aviso`. The progress line
            // is wiped, the notice is written on its own line, and the line is redrawn beneath it,
            // so progress stays at the bottom.
            if (payload.value("fase", "") == "aviso" && aviso != payload.end() &&
                aviso->is_string()) {
                borrar_linea();
                escribir(fmt::format(fmt::runtime(textos_.aviso), aviso->get<std::string>()) +
                         "\n");
                if (terminal_ && !linea_.empty()) escribir("\r" + linea_ + "\x1b[K");
                return;
            }
            // Other payloads are shown only when `estado_de_avance` makes a state of them.
            if (auto estado = estado_de_avance(payload)) mostrar(*estado);
        } catch (...) {
            // A line that cannot be shown is dropped; the command goes on.
        }
    }

    // Ends the progress line, so that what follows starts on a line of its own.
    void cerrar_linea() {
        std::lock_guard bloqueo(mutex_);
        // A newline is needed only if a progress line is on screen. Clearing `linea_` stops later
        // notices from redrawing it.
        if (terminal_ && !linea_.empty()) escribir("\n");
        linea_.clear();
    }

    void interrumpido() {
        // Called from the interrupt's thread; the same lock keeps this text from landing inside a
        // line being written.
        std::lock_guard bloqueo(mutex_);
        if (terminal_ && !linea_.empty()) escribir("\n");
        escribir(std::string(textos_.interrumpido) + "\n");
    }

  private:
    void mostrar(const EstadoLinea& e) {
        // The width is the terminal's columns less one, 80 when unknown, never below 20. For
        // example, 120 columns give 119 and 15 give 20. Plain output gets 200.
        const auto ancho = terminal_ ? static_cast<std::size_t>(std::max(
                                           20, columnas_terminal(Flujo::salida).value_or(80) - 1))
                                     : std::size_t{200};
        std::string linea = linea_de_avance(e, textos_, ancho);
        if (terminal_) {
            // "\r" returns to the line's start, and "\x1b[K" erases what a longer previous line
            // left past the new end.
            escribir("\r" + linea + "\x1b[K");
            linea_ = std::move(linea);
            return;
        }
        // Plain lines: on a new phase or file, and otherwise every 2 s at most.
        const auto ahora = std::chrono::steady_clock::now();
        const bool nueva = e.fase != fase_ || e.archivo != archivo_;
        // With updates every half second in one phase and file, a line is printed at most once per
        // 2 s.
        if (!nueva && ahora - ultima_ < std::chrono::seconds(2)) return;
        fase_ = e.fase;
        archivo_ = e.archivo;
        ultima_ = ahora;
        escribir(linea + "\n");
    }
    void borrar_linea() {
        if (terminal_ && !linea_.empty()) escribir("\r\x1b[K");
    }
    // Flushes after each write, so text appears at once even when stdout is a pipe.
    static void escribir(const std::string& texto) {
        std::fwrite(texto.data(), 1, texto.size(), stdout);
        std::fflush(stdout);
    }

    const TextosTerminal& textos_;
    const bool terminal_;
    std::mutex mutex_;
    std::string linea_;  // the progress line on screen (terminal only)
    std::string fase_, archivo_;
    // Starts at the clock's epoch, so the first line is not held back by the 2-second rule.
    std::chrono::steady_clock::time_point ultima_{};
};

// For example, {"a", "b"} gives "a · b"; an empty list gives "".
std::string unir(const std::vector<std::string>& textos) {
    std::string salida;
    for (const auto& t : textos)
        salida += (salida.empty() ? "" : " \u00b7 ") + t;
    return salida;
}

// The formats come from `TextosTerminal` at run time, so a placeholder count that does not match
// the arguments throws when called, not at compile time.
template <class... A>
void decir(std::FILE* flujo, std::string_view formato, A&&... args) {
    fmt::print(flujo, "{}\n", fmt::format(fmt::runtime(formato), std::forward<A>(args)...));
}

// Missing fields read as 0 or "". An "error" state goes to stderr and prints nothing else; an
// unknown state prints no summary line, and the missing-hub line is printed independently of the
// state.
void resumir_consulta(const Json& r, const TextosTerminal& t) {
    const std::string estado = r.value("estado", "");
    const auto version = r.value("version", std::uint64_t{0});
    const auto bytes = bytes_legibles(r.value("bytes", std::uint64_t{0}));
    const auto bloques = r.value("bloques", std::uint64_t{0});
    const auto binarios = r.value("binarios", std::uint64_t{0});
    if (estado == "error") {
        decir(stderr, t.consulta_fallida, r.value("error", ""));
        return;
    }
    if (estado == "nuevo") decir(stdout, t.nuevo, version, bytes, bloques, binarios);
    if (estado == "actualizar") decir(stdout, t.actualizar, version, bytes, bloques, binarios);
    if (estado == "aldia") decir(stdout, t.aldia, version);
    if (r.value("falta_hub", false)) decir(stdout, t.sin_hub);
}

void resumir_verificacion(const Json& r, const TextosTerminal& t) {
    // Reads the object shape that `a_json` in verifica.cpp produces.
    const Json& rev = r["revisados"];
    const auto bloques = rev.value("bloques", std::uint64_t{0});
    const auto binarios = rev.value("binarios", std::uint64_t{0});
    const auto bytes = bytes_legibles(rev.value("bytes", std::uint64_t{0}));
    if (r.value("todo_bien", false)) {
        decir(stdout, t.todo_bien, bloques, binarios, bytes);
    } else {
        decir(stdout, t.revisados, bloques, binarios, bytes);
        decir(stdout, t.danados, r["danados"].size());
        for (const Json& d : r["danados"]) {
            const std::string motivo = d.value("motivo", "");
            // "falta" maps to `t.falta` and "ilegible" to `t.ilegible` filled with the detail; any
            // other reason maps to `t.distinto`.
            std::string texto(motivo == "falta" ? t.falta : t.distinto);
            if (motivo == "ilegible")
                texto =
                    fmt::format(fmt::runtime(t.ilegible),
                                d["detalle"].is_string() ? d["detalle"].get<std::string>() : "");
            fmt::print("  {}: {}\n", d.value("archivo", ""), texto);
        }
        decir(stdout, t.reparados, r["reparados"].size(),
              bytes_legibles(r.value("bajado", std::uint64_t{0})));
    }
    std::vector<std::string> no_publicados;
    // Entries that are not strings are skipped.
    for (const Json& n : r["no_publicados"])
        if (n.is_string()) no_publicados.push_back(n.get<std::string>());
    if (!no_publicados.empty()) decir(stdout, t.no_publicados, unir(no_publicados));
}

// The kept list may be shorter than its total; the remainder is given as a count. For example, a
// total of 12 with 10 names listed prints 10 names and then `mas_conservados` with 2.
void resumir_desinstalacion(const Json& r, std::string_view carpeta, const TextosTerminal& t) {
    decir(stdout, t.desinstalado, carpeta);
    if (r.value("acceso_directo", false)) decir(stdout, t.atajo_quitado);
    const auto total = r.value("total_conservados", std::uint64_t{0});
    if (total > 0) {
        decir(stdout, t.conservados, total);
        for (const Json& n : r["conservados"])
            if (n.is_string()) fmt::print("  {}\n", n.get<std::string>());
        // The subtraction happens only when the total is larger, so the unsigned difference cannot
        // wrap.
        if (total > r["conservados"].size())
            decir(stdout, t.mas_conservados, total - r["conservados"].size());
    }
    if (r.value("carpeta_borrada", false)) decir(stdout, t.carpeta_borrada);
}

// Runs the command with the readable output; the exit status as `call`'s.
int ejecutar_legible(const Opciones& o) {
    // The output texts follow --idioma.
    const TextosTerminal& t = textos_terminal(o.idioma);
    // Shared with the interrupt's thread, which outlives this call.
    const auto pantalla = std::make_shared<Pantalla>(t, es_terminal(Flujo::salida));
    // Downloads are safe to stop at any moment (data reaches its final name only verified and
    // flushed), so an interrupt only has to end the line and say so.
    if (auto r = al_interrumpir([pantalla] {
            pantalla->interrumpido();
            std::fflush(nullptr);
            std::_Exit(130);
        });
        !r) {
        // If the handler cannot be installed, this is only reported and the command runs without
        // it.
        fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(t.error), r.error().completo()));
    }

    // The same argument shape as the --json path; only instala takes `idioma`.
    Json args = {{"dir", o.carpeta}, {"cliente", o.cliente}};
    if (o.orden == "instala") args["idioma"] = o.idioma;
    const Respuesta r = despachar(o.orden, args, *pantalla);
    // Ends any progress line before the rejection or the summary is printed.
    pantalla->cerrar_linea();
    if (!r) {
        decir(stderr, t.error, r.error());
        return 1;
    }
    if (o.orden == "consulta") resumir_consulta(*r, t);
    // A true reply prints `instalado`; any other reply prints `instalado_sin_acceso`.
    if (o.orden == "instala")
        decir(stdout, *r == Json(true) ? t.instalado : t.instalado_sin_acceso, o.carpeta);
    if (o.orden == "verifica") resumir_verificacion(*r, t);
    if (o.orden == "desinstala") resumir_desinstalacion(*r, o.carpeta, t);
    return 0;
}

}  // namespace

// True for the four command names and the two help flags: the first arguments this front accepts.
bool es_orden_de_terminal(std::string_view primero) {
    return primero == "consulta" || primero == "instala" || primero == "verifica" ||
           primero == "desinstala" || primero == "--help" || primero == "-h";
}

int ejecutar_terminal(std::span<const std::string_view> args) {
    CLI::App app("Instala, actualiza y comprueba Vorn & Kethe desde sus manifests firmados.",
                 "vk-installer");
    // Spanish labels for CLI11's help output.
    app.get_formatter()->label("Usage", "uso");
    app.get_formatter()->label("OPTIONS", "OPCIONES");
    app.get_formatter()->label("SUBCOMMAND", "ORDEN");
    app.get_formatter()->label("SUBCOMMANDS", "ÓRDENES");
    app.get_formatter()->label("Options", "Opciones");
    app.get_formatter()->label("Subcommands", "Órdenes");
    app.get_formatter()->label("Positionals", "Argumentos");
    app.get_formatter()->label("REQUIRED", "OBLIGATORIO");
    app.option_defaults()->group("Opciones");
    app.set_help_flag("-h,--help", "muestra esta ayuda y termina");
    app.footer(std::string(kEntorno) +
               "\n\nTambién: vk-installer (la ventana), vk-installer serve [--port N], "
               "vk-installer call <comando> ['<json>'].");
    // Exactly one command is required; none, or two, is a parse error.
    app.require_subcommand(1);

    Opciones o;
    const std::pair<const char*, const char*> ordenes[] = {
        {"consulta", "dice qué haría una instalación en la carpeta, sin bajar nada"},
        {"instala", "instala o actualiza el juego en la carpeta y crea el acceso directo"},
        {"verifica",
         "comprueba cada bloque y binario por su contenido y repara lo que falte o esté mal"},
        {"desinstala",
         "quita lo que puso la instalación (y el acceso directo) y conserva lo demás: partidas, "
         "capturas, archivos propios"},
    };
    for (const auto& [nombre, descripcion] : ordenes) {
        CLI::App* orden = app.add_subcommand(nombre, descripcion);
        orden->group("Órdenes");
        orden->option_defaults()->group("Opciones");
        orden->set_help_flag("-h,--help", "muestra esta ayuda y termina");
        // The folder is a required positional argument on every command.
        orden->add_option("carpeta", o.carpeta, "la carpeta de instalación")->required();
        // Any other client fails parsing, which exits with 2.
        orden->add_option("--cliente", o.cliente, "hd (completo, por defecto) o d12 (ligero)")
            ->check(CLI::IsMember({"hd", "d12"}));
        orden
            ->add_option("--idioma", o.idioma,
                         std::string("es (por defecto), en o tr: los textos de la salida") +
                             (std::string_view(nombre) == "instala" ? " y del juego" : ""))
            ->check(CLI::IsMember({"es", "en", "tr"}));
        orden->add_flag("--json", o.json,
                        "escribe lo mismo que vk-installer call: una línea JSON por evento y "
                        "la respuesta");
        // The validator accepts by returning an empty string and refuses with the message it
        // returns.
        if (std::string_view(nombre) == "instala") {
            orden
                ->add_option("--limite", o.limite,
                             "límite de velocidad de todas las descargas juntas, en bytes por "
                             "segundo con K, M o G (5M, 800K; 0: ninguno); manda sobre "
                             "VK_LIMITE_DESCARGA")
                ->check(CLI::Validator(
                    [](const std::string& v) {
                        return leer_limite(v) ? std::string() : "límite no válido: " + v;
                    },
                    "LIMITE"));
        }
        orden->footer(std::string(kEntorno));
        // Runs when this subcommand is parsed and records its name; `o` outlives `parse`, so the
        // reference capture holds.
        orden->callback([&o, orden] { o.orden = orden->get_name(); });
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> al_reves(args.rbegin(), args.rend());
    try {
        app.parse(al_reves);
    } catch (const CLI::ParseError& e) {
        // `exit` prints the help or the error; help returns 0, and every other parse error becomes
        // 2.
        const int codigo = app.exit(e);
        return codigo == 0 ? 0 : 2;
    }

    // The install reads the limit from the environment at the moment it starts; the option
    // speaks for this run only.
    if (o.limite) {
        // Setting the variable in this process makes the option win over any value inherited from
        // outside. A failure to set it ends with 1.
        if (auto r = fijar_variable(kVarLimiteDescarga, *o.limite); !r) {
            fmt::print(stderr, "{}\n", r.error().completo());
            return 1;
        }
    }
    if (o.json) {
        Json argumentos = {{"dir", o.carpeta}, {"cliente", o.cliente}};
        if (o.orden == "instala") argumentos["idioma"] = o.idioma;
        const std::string texto = a_texto_json(argumentos);
        // The command and the JSON text, in the form `ejecutar_llamada` reads. `texto` must
        // outlive the call because the view points into it.
        const std::string_view llamada[] = {o.orden, texto};
        return ejecutar_llamada(llamada);
    }
    return ejecutar_legible(o);
}

}  // namespace vk
