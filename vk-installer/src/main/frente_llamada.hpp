// `vk-installer call <command> [<json-object>]`: one command, run as the window would run it,
// for scripts, tests and the demo.
//
// Output contract: one stdout line per `avance` event, {"evento":"avance","payload":{...}},
// then one final line, {"respuesta":<reply>} or {"rechazo":<string>}. Exit code 0 when the
// call resolves, 1 when it is rejected, 2 on a usage error. Diagnostics go to stderr.
// `elige_carpeta` shows the system's folder picker on Windows (null elsewhere).
#pragma once

#include <span>
#include <string_view>

namespace vk {

int ejecutar_llamada(std::span<const std::string_view> args);

}  // namespace vk
