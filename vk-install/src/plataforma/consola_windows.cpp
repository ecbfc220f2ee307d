/*
 * Handles the standard streams on Windows: binary mode with a UTF-8 console code page, a check for
 * the standard handles, and conversion of the UTF-16 arguments.
 */
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "plataforma/consola.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {

void preparar_flujos_estandar() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Only a console has an output code page; redirected output is bytes as written.
    ::SetConsoleOutputCP(CP_UTF8);
}

bool hay_flujo_estandar(FlujoEstandar flujo) {
    const HANDLE h =
        ::GetStdHandle(flujo == FlujoEstandar::salida ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // A null handle means the process has no such stream, and INVALID_HANDLE_VALUE means the
    // lookup failed. Both count as absent.
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

Resultado<std::vector<std::string>> argumentos_utf8(int argc, const wchar_t* const* argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name. The error context keeps this argv index.
    for (int i = 1; i < argc; ++i) {
        auto arg = utf8_de_utf16(std::wstring_view(argv[i]));
        if (!arg) {
            return fallo(Error(std::string("contiene un carácter UTF-16 suelto (sin pareja)"))
                             .con_contexto(fmt::format("argumento {}", i)));
        }
        args.push_back(std::move(*arg));
    }
    return args;
}

}  // namespace vk
