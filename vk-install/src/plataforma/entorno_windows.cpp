#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <system_error>

#include "plataforma/entorno.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {

// The process's own environment block, in UTF-16, read afresh on every call; the C runtime's
// narrow copy would carry the values in the ANSI code page.
std::expected<std::string, FaltaVariable> leer_variable(const char* nombre) {
    const std::wstring clave = utf16_de_utf8(nombre);
    std::wstring valor(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(clave.c_str(), valor.data(),
                                                  static_cast<DWORD>(valor.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::unexpected(FaltaVariable::ausente);
            }
            valor.clear();  // present and empty
            break;
        }
        if (n < valor.size()) {
            valor.resize(n);
            break;
        }
        valor.resize(n);  // n counts the terminating null when the buffer was too small
    }
    auto utf8 = utf8_de_utf16(valor);
    if (!utf8) return std::unexpected(FaltaVariable::no_unicode);
    return std::move(*utf8);
}

Resultado<void> fijar_variable(const char* nombre, std::string_view valor) {
    if (::SetEnvironmentVariableW(utf16_de_utf8(nombre).c_str(), utf16_de_utf8(valor).c_str())) {
        return {};
    }
    return fallo(ultimo_error_de_windows());
}

Resultado<void> quitar_variable(const char* nombre) {
    if (::SetEnvironmentVariableW(utf16_de_utf8(nombre).c_str(), nullptr) ||
        ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return {};
    }
    return fallo(ultimo_error_de_windows());
}

}  // namespace vk
