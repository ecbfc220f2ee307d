#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/registro_sistema.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {
namespace {

HKEY raiz(RamaRegistro rama) {
    switch (rama) {
        case RamaRegistro::maquina:
            return HKEY_LOCAL_MACHINE;
        case RamaRegistro::usuario:
            return HKEY_CURRENT_USER;
        case RamaRegistro::clases:
            return HKEY_CLASSES_ROOT;
    }
    return HKEY_CURRENT_USER;
}

}  // namespace

std::optional<std::string> leer_registro(RamaRegistro rama, std::string_view clave,
                                         std::string_view valor) {
    constexpr DWORD kMaximo = 32 * 1024;  // bytes; a path or a command line is far shorter
    const std::wstring subclave = utf16_de_utf8(clave);
    const std::wstring nombre = utf16_de_utf8(valor);
    std::wstring datos(512, L'\0');
    // Expanding a value may need more room than its stored size: ask again with what the
    // last call said it needs.
    for (int intento = 0; intento < 4; ++intento) {
        DWORD bytes = static_cast<DWORD>(datos.size() * sizeof(wchar_t));
        const LONG r =
            ::RegGetValueW(raiz(rama), subclave.c_str(), nombre.empty() ? nullptr : nombre.c_str(),
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, datos.data(), &bytes);
        if (r == ERROR_MORE_DATA && bytes <= kMaximo) {
            datos.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            continue;
        }
        if (r != ERROR_SUCCESS) return std::nullopt;
        // The size counts the terminating NUL, which RegGetValueW always writes.
        std::wstring_view texto(datos.data(), bytes / sizeof(wchar_t));
        while (!texto.empty() && texto.back() == L'\0')
            texto.remove_suffix(1);
        return utf8_de_utf16(texto);
    }
    return std::nullopt;
}

}  // namespace vk
