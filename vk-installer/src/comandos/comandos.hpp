// The command surface between the page and the core: thirteen named commands with string
// arguments and a JSON reply. Every front (window, browser, `vk-installer call`) dispatches
// through `despachar`, so all of them refuse and answer exactly alike.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comandos/control.hpp"
#include "comandos/custodia.hpp"

namespace vk {

// Replies, event payloads and arguments keep their members in the order they were written:
// the page and scripts read replies such as {"libre":…,"hay_dato":…} in that order.
using Json = nlohmann::ordered_json;

// The application handle that the front supplies: events go out through it, and it shows
// what only a front can show (the folder picker).
class Aplicacion {
  public:
    virtual ~Aplicacion() = default;
    // Sends `payload` as event `evento` to every page of the front. Never fails; safe from
    // any thread.
    virtual void emitir(std::string_view evento, const Json& payload) noexcept = 0;
    // Shows a native folder picker starting near `actual`; nullopt when cancelled or when the
    // front has no picker.
    virtual std::optional<std::string> elegir_carpeta(std::string_view /*actual*/) {
        return std::nullopt;
    }
    // A front that answers on a port holds `lanza_hub` and `abre_carpeta` to what its
    // custodian allows (comandos/custodia.hpp); the others have none.
    virtual Custodia* custodia() { return nullptr; }
    // The speed limit and the pause of this application's installs: `instala` runs under it,
    // `pausa` and `limita` reach it while that runs.
    ControlDeInstalacion& control() { return control_; }

  private:
    ControlDeInstalacion control_;
};

using Argumentos = std::map<std::string, std::string, std::less<>>;
// A call resolves with a JSON reply or is rejected with a readable message.
using Respuesta = std::expected<Json, std::string>;

// Where a command runs: quick ones on the UI thread, network and dialogs in the background.
enum class Hilo { ui, fondo };

struct Comando {
    std::string_view nombre;
    std::vector<std::string_view> argumentos;
    Hilo hilo;
    Respuesta (*ejecutar)(const Argumentos&, Aplicacion&);
};

// The commands, in the order of the command table.
std::span<const Comando> tabla_de_comandos();

// The command named exactly `nombre` (case-sensitive), or nullptr.
const Comando* buscar_comando(std::string_view nombre);

// Checks a call against the table before anything runs: the name must match exactly, `args`
// must be an object and every declared argument must be present as a string. Returns the
// arguments or the front's refusal message.
std::expected<Argumentos, std::string> validar_llamada(const Comando* comando,
                                                       std::string_view nombre, const Json& args);

// Runs a validated call inline; an exception that escapes the command becomes the rejection
// "{nombre}: error interno: {what}" (or "{nombre}: error interno"), the same on every front.
Respuesta ejecutar_comando(const Comando& comando, const Argumentos& args, Aplicacion& app);

// Validates and runs one call inline on the calling thread (through `ejecutar_comando`).
Respuesta despachar(std::string_view nombre, const Json& args, Aplicacion& app);

// JSON text of a reply or event payload; invalid UTF-8 in strings is replaced, never thrown.
std::string a_texto_json(const Json& valor);

}  // namespace vk
