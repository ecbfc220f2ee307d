#include "main/frente_llamada.hpp"

#include <fmt/format.h>

#include <string>

#include "base/json_estricto.hpp"
#include "comandos/comandos.hpp"
#include "frente/carpeta_inicial.hpp"
#include "plataforma/consola.hpp"
#include "plataforma/dialogo_carpeta.hpp"

namespace vk {
namespace {

// Whole lines to stdout, so events emitted from several threads never interleave within a
// line; a closed stdout loses the line and the call itself goes on.
void escribir_linea(const std::string& texto) {
    escribir_en_flujo(FlujoEstandar::salida, texto + "\n");
}

class AplicacionDeLlamada final : public Aplicacion {
  public:
    void emitir(std::string_view evento, const Json& payload) noexcept override {
        try {
            escribir_linea(a_texto_json({{"evento", evento}, {"payload", payload}}));
        } catch (...) {
            // Emitting never fails the caller; an event that cannot be written is dropped.
        }
    }

    // Where the system has a folder picker of its own (Windows), a script gets it too.
    std::optional<std::string> elegir_carpeta(std::string_view actual) override {
        return elegir_carpeta_del_sistema(carpeta_inicial(actual), 0);
    }
};

constexpr std::string_view kUso =
    "uso: vk-installer call <comando> ['<objeto JSON de argumentos>']";

}  // namespace

int ejecutar_llamada(std::span<const std::string_view> args) {
    if (args.empty() || args.size() > 2) {
        fmt::print(stderr, "{}\n", kUso);
        return 2;
    }
    Json argumentos = Json::object();
    if (args.size() == 2) {
        auto leidos = leer_json_libre_ordenado(args[1]);
        if (!leidos || !leidos->is_object()) {
            fmt::print(stderr, "los argumentos deben ser un objeto JSON\n{}\n", kUso);
            return 2;
        }
        argumentos = std::move(*leidos);
    }
    AplicacionDeLlamada app;
    Respuesta r = despachar(args[0], argumentos, app);
    if (r) {
        escribir_linea(a_texto_json({{"respuesta", *r}}));
        return 0;
    }
    escribir_linea(a_texto_json({{"rechazo", r.error()}}));
    return 1;
}

}  // namespace vk
