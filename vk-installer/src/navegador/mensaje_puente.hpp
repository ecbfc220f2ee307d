// The bodies the browser front receives on /_puente and /_puente/emitir, read into what they
// ask for. Any bytes may arrive there; reading never throws and never runs anything.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "comandos/comandos.hpp"

namespace vk {

// {"tipo":"invocar","comando":<string>,"args":<any, default {}>}
struct Invocacion {
    std::string comando;
    Json args;
};
// {"tipo":"ventana","accion":"minimizar"|"cerrar"}
struct AccionVentana {
    std::string accion;
};
using MensajePuente = std::variant<Invocacion, AccionVentana>;

// A page-side message; anything else (not JSON, not an object, other members of the wrong
// type, another "tipo" or "accion") is "mensaje del puente no válido".
std::expected<MensajePuente, std::string> leer_mensaje_puente(std::string_view cuerpo);

// {"evento":<string>,"payload":<any, default null>}
struct EventoEmitido {
    std::string evento;
    Json payload;
};
// Anything else is "se espera {\"evento\":…,\"payload\":…}".
std::expected<EventoEmitido, std::string> leer_evento_emitido(std::string_view cuerpo);

}  // namespace vk
