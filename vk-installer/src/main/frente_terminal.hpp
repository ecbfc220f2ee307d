// The command line for people: `vk-installer consulta|instala|verifica <carpeta> [--cliente
// hd|d12] [--idioma es|en|tr] [--json]`, with `--help` for the program and for each command.
//
// It runs the same commands as the window. Progress goes to stdout as one line redrawn in
// place when stdout is a terminal, else as plain lines (a new one when the phase or file
// changes, and at most every 2 s); then a readable summary. Notices go to stdout, errors to
// stderr. `--json` prints exactly what `vk-installer call` prints. Exit status as `call`: 0
// resolved, 1 rejected, 2 usage error; 130 when interrupted (the next run resumes).
#pragma once

#include <span>
#include <string_view>

namespace vk {

// True when `primero` (the first argument) belongs to this front.
bool es_orden_de_terminal(std::string_view primero);

int ejecutar_terminal(std::span<const std::string_view> args);

}  // namespace vk
