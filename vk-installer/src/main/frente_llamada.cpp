#include "main/frente_llamada.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "base/json_estricto.hpp"
#include "comandos/comandos.hpp"

namespace vk {
namespace {

// Writes whole lines to stdout with one write(2) each, so events emitted from several
// threads never interleave within a line.
void escribir_linea(const std::string& texto) {
    std::string linea = texto + "\n";
    const char* p = linea.data();
    size_t resta = linea.size();
    while (resta > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, resta);
        if (n <= 0) return;  // a closed stdout loses the line; the call itself goes on
        p += n;
        resta -= static_cast<size_t>(n);
    }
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
