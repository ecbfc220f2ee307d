// The request from outside to stop the process: SIGINT or SIGTERM on POSIX; Ctrl-C,
// Ctrl-Break, the console window closing, log-off or shut-down on Windows. A long-running
// front (`serve`) takes it over so it can stop its server and exit 0 instead of dying.
#pragma once

#include "base/error.hpp"

namespace vk {

// Takes the requests over from their default action (ending the process at once). Call it
// before any other thread starts: on POSIX the signals are blocked here and every thread
// created afterwards inherits the mask.
Resultado<void> tomar_peticiones_de_parada();

// Blocks until a request arrives. The caller then stops its work and returns from main; on
// Windows a closing console allows about five seconds for that before the system ends the
// process.
void esperar_peticion_de_parada();

}  // namespace vk
