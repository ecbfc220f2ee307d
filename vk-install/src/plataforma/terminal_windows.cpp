#include <windows.h>

#include "plataforma/terminal.hpp"
#include "plataforma/error_windows.hpp"

namespace vk {
namespace {

HANDLE manija(Flujo flujo) {
    return ::GetStdHandle(flujo == Flujo::salida ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// A console handler takes no context of its own, so the action lives here: set once, before
// the handler is installed, and only read after.
std::function<void()> g_accion;
LONG g_atendida = 0;

// The system runs console handlers on a thread of its own, which is what the action needs.
BOOL WINAPI manejar(DWORD tipo) {
    if (tipo != CTRL_C_EVENT && tipo != CTRL_BREAK_EVENT && tipo != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (::InterlockedExchange(&g_atendida, 1) == 0) g_accion();
    return TRUE;
}

}  // namespace

bool es_terminal(Flujo flujo) {
    DWORD modo = 0;
    const HANDLE h = manija(flujo);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &modo)) return false;
    // The progress line is redrawn with "\r" and "ESC[K"; consoles take them in this mode.
    ::SetConsoleMode(h, modo | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

std::optional<int> columnas_terminal(Flujo flujo) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(manija(flujo), &info)) return std::nullopt;
    const int columnas = info.srWindow.Right - info.srWindow.Left + 1;
    if (columnas <= 0) return std::nullopt;
    return columnas;
}

Resultado<void> al_interrumpir(std::function<void()> accion) {
    g_accion = std::move(accion);
    if (!::SetConsoleCtrlHandler(manejar, TRUE)) {
        return fallo(ultimo_error_de_windows());
    }
    return {};
}

}  // namespace vk
