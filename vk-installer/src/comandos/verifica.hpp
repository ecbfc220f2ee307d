// The verify command: checks an installed game by content against what is published and
// repairs what is missing or wrong. Progress and notices go out as "avance" events ("verificar"
// while hashing, then the install's own phases for the repair).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "lib/verificacion.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// Builds the repository handle (rejecting with its text), sends the notice
// "el repo no publica «hub.exe»" when the depot does not publish the hub, and runs
// `verificar`, rejecting with its error in full form. The repair's downloads run under the
// application's speed limit and pause, as an install's do.
std::expected<InformeVerificacion, std::string> verifica(std::string_view dir,
                                                         std::string_view cliente, Aplicacion& app,
                                                         const Servicios& servicios);

// {"todo_bien","version","revisados":{"bloques","binarios","bytes"},
//  "danados":[{"archivo","motivo","detalle"}],"reparados":[…],"bajado","no_publicados":[…]},
// in that order; "motivo" is "falta", "distinto" or "ilegible", "detalle" null unless the
// file could not be read.
Json a_json(const InformeVerificacion& informe);

}  // namespace vk
