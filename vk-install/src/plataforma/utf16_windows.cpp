/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls. Each conversion takes two
 * passes: the first asks for the length needed, the second converts into a buffer of exactly that
 * size.
 */
#define WIN32_LEAN_AND_MEAN
#include "plataforma/utf16_windows.hpp"

#include <windows.h>

namespace vk {

std::wstring utf16_de_utf8(std::string_view utf8) {
    // An empty input is answered at once, because these calls fail when given a length of zero.
    if (utf8.empty()) return {};
    const int largo = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), largo, nullptr, 0);
    std::wstring salida(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), largo, salida.data(), n);
    return salida;
}

std::optional<std::string> utf8_de_utf16(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    const int largo = static_cast<int>(utf16.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), largo, nullptr,
                                        0, nullptr, nullptr);
    // With WC_ERR_INVALID_CHARS, the length query returns 0 for an unpaired surrogate, which
    // becomes nullopt.
    if (n <= 0) return std::nullopt;
    std::string salida(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), largo, salida.data(), n,
                          nullptr, nullptr);
    return salida;
}

}  // namespace vk
