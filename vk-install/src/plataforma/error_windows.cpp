/*
 * Turns a Windows error code into a UTF-8 message through FormatMessageW and frees the buffer the
 * system allocated after conversion. It then wraps the message as an Error, marked permanent when
 * es_permanente says so of the code.
 */
#define WIN32_LEAN_AND_MEAN
#include "plataforma/error_windows.hpp"

#include <windows.h>

#include <system_error>

#include "plataforma/utf16_windows.hpp"

namespace vk {

std::string mensaje_de_windows(std::uint32_t codigo) {
    wchar_t* texto = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    // A null buffer means FormatMessageW failed: the view is empty and leads to the "error {code}"
    // fallback.
    std::wstring_view vista(texto, texto == nullptr ? 0 : n);
    while (!vista.empty() && (vista.back() == L'\r' || vista.back() == L'\n' || vista.back() == L' ')) {
        vista.remove_suffix(1);
    }
    std::optional<std::string> utf8 = utf8_de_utf16(vista);
    if (texto != nullptr) ::LocalFree(texto);
    if (!utf8 || utf8->empty()) return fmt::format("error {}", codigo);
    return std::move(*utf8);
}

Error error_de_windows(std::uint32_t codigo) {
    Error e(fmt::format("{} (os error {})", mensaje_de_windows(codigo), codigo));
    // The code goes in as system_category so es_permanente judges it as a Windows error.
    if (es_permanente(std::error_code(static_cast<int>(codigo), std::system_category()))) {
        e.marcar_permanente();
    }
    return e;
}

Error ultimo_error_de_windows() {
    return error_de_windows(::GetLastError());
}

}  // namespace vk
