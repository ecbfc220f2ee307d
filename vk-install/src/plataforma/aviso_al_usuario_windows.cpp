/*
 * Takes the language from the locale name of the user's display language. Shows errors in a modal
 * system message box, with the UTF-8 text turned into UTF-16 for it.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwctype>

#include "plataforma/aviso_al_usuario.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {

std::string idioma_del_sistema() {
    wchar_t nombre[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID local = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    // The returned count includes the final null, so 0 (failure) or under 3 means fewer than two
    // letters.
    if (::LCIDToLocaleName(local, nombre, LOCALE_NAME_MAX_LENGTH, 0) < 3) return "";
    // "es-ES" passes and gives "es".
    if (!std::iswalpha(nombre[0]) || !std::iswalpha(nombre[1]) || std::iswalpha(nombre[2])) {
        return "";
    }
    return {static_cast<char>(std::towlower(nombre[0])), static_cast<char>(std::towlower(nombre[1]))};
}

void mostrar_error_al_usuario(std::string_view titulo, std::string_view texto) {
    ::MessageBoxW(nullptr, utf16_de_utf8(texto).c_str(), utf16_de_utf8(titulo).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace vk
