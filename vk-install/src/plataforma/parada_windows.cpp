#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <system_error>

#include "plataforma/parada.hpp"
#include "plataforma/error_windows.hpp"

namespace vk {
namespace {

// The console handler is a plain function the system calls on a thread of its own, so the
// event it sets has to live outside any object: one per process, made once, never closed.
HANDLE evento_de_parada() {
    static const HANDLE evento = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return evento;
}

BOOL WINAPI al_pedir_parada(DWORD tipo) {
    ::SetEvent(evento_de_parada());
    if (tipo == CTRL_C_EVENT || tipo == CTRL_BREAK_EVENT) return TRUE;
    // Close, log-off, shut-down: the system ends the process as soon as the handler returns.
    // Hold it here while the main thread stops and returns (exiting ends this thread too).
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

Resultado<void> tomar_peticiones_de_parada() {
    if (evento_de_parada() == nullptr) return fallo(ultimo_error_de_windows());
    if (!::SetConsoleCtrlHandler(al_pedir_parada, TRUE)) return fallo(ultimo_error_de_windows());
    return {};
}

void esperar_peticion_de_parada() {
    ::WaitForSingleObject(evento_de_parada(), INFINITE);
}

}  // namespace vk
