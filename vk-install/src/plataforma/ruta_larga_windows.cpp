/*
 * Makes paths whole with GetFullPathNameW and then prefixes them with "\\?\" or "\\?\UNC\" so they
 * escape the 260-character limit.
 */
#define WIN32_LEAN_AND_MEAN
#include "plataforma/ruta_larga_windows.hpp"

#include <windows.h>

namespace vk {

std::wstring ruta_entera(const std::filesystem::path& ruta) {
    const std::wstring& original = ruta.native();
    // Starts with room for the original plus MAX_PATH, because making a path whole can prepend the
    // current folder.
    std::wstring entera(original.size() + MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetFullPathNameW(original.c_str(), static_cast<DWORD>(entera.size()),
                                           entera.data(), nullptr);
        // If the call fails, the path is returned unchanged.
        if (n == 0) return original;
        // On success the returned count excludes the null, so it is strictly below the buffer
        // size.
        if (n < entera.size()) {
            entera.resize(n);
            break;
        }
        entera.assign(n, L'\0');  // n counts the terminating null when it did not fit
    }
    return entera;
}

std::wstring ruta_larga(const std::filesystem::path& ruta) {
    const std::wstring& original = ruta.native();
    if (original.starts_with(LR"(\\?\)") || original.starts_with(LR"(\\.\)")) return original;
    const std::wstring entera = ruta_entera(ruta);
    // For example, "\\server\share\a" becomes "\\?\UNC\server\share\a".
    if (entera.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + entera.substr(2);
    const bool con_unidad = entera.size() >= 3 && entera[1] == L':' && entera[2] == L'\\';
    // Anything other than UNC or "X:\" form gets no prefix.
    if (!con_unidad) return original;  // not made whole: as it is
    return LR"(\\?\)" + entera;
}

}  // namespace vk
