// The console the command line runs in: whether its output is a terminal a person watches
// (so a progress line can be redrawn in place), how wide it is, and the interrupt a person
// sends with Ctrl-C.
#pragma once

#include <functional>
#include <optional>

#include "base/error.hpp"

namespace vk {

enum class Flujo { salida, errores };

// True when the stream goes to an interactive terminal (not a file or a pipe). On Windows the
// console is also switched to take the escape sequences that redraw a line.
bool es_terminal(Flujo flujo);

// Columns of the terminal behind the stream, when it is one and the system tells.
std::optional<int> columnas_terminal(Flujo flujo);

// Runs `accion` once, on a thread of its own, when the person interrupts the program (Ctrl-C or
// Ctrl-Break; on POSIX also SIGTERM and SIGHUP). The action is expected to end the process;
// after it returns, further interrupts are ignored. Call it before any other thread starts, so
// that every thread leaves the interrupt to it. Fails when the system refuses.
Resultado<void> al_interrumpir(std::function<void()> accion);

}  // namespace vk
