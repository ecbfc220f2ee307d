/*
 * Windows side: walks a Toolhelp snapshot of the processes and asks each one it can open for its
 * full image path. It keeps those under the folder, compared without regard to case, as UTF-8
 * paths with forward slashes, sorted and without repeats.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <algorithm>

#include "plataforma/en_marcha.hpp"
#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {

std::vector<std::string> programas_en_marcha(const std::filesystem::path& carpeta) {
    // Exactly one trailing backslash is kept, so "C:\Games\" and "C:\Games" give the same prefix
    // and "C:\Games2" does not match.
    std::wstring base = ruta_entera(carpeta);
    while (!base.empty() && base.back() == L'\\')
        base.pop_back();
    base.push_back(L'\\');

    std::vector<std::string> programas;
    HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (foto == INVALID_HANDLE_VALUE) return programas;
    PROCESSENTRY32W entrada{};
    entrada.dwSize = sizeof entrada;
    for (BOOL hay = ::Process32FirstW(foto, &entrada); hay; hay = ::Process32NextW(foto, &entrada)) {
        HANDLE proceso =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entrada.th32ProcessID);
        if (proceso == nullptr) continue;  // another user's, or a protected one
        // 32768 wide characters hold the longest path Windows allows; on success largo returns the
        // count written, without the null.
        std::wstring imagen(32768, L'\0');
        DWORD largo = static_cast<DWORD>(imagen.size());
        const BOOL leido = ::QueryFullProcessImageNameW(proceso, 0, imagen.data(), &largo);
        ::CloseHandle(proceso);
        // Requiring more than the prefix's length keeps the prefix comparison within the image
        // name and excludes the folder itself.
        if (!leido || largo <= base.size()) continue;
        imagen.resize(largo);
        if (::CompareStringOrdinal(imagen.c_str(), static_cast<int>(base.size()), base.c_str(),
                                   static_cast<int>(base.size()), TRUE) != CSTR_EQUAL) {
            continue;
        }
        std::wstring relativo = imagen.substr(base.size());
        std::ranges::replace(relativo, L'\\', L'/');
        // A name that does not convert to UTF-8 is dropped.
        if (auto utf8 = utf8_de_utf16(relativo)) programas.push_back(std::move(*utf8));
    }
    ::CloseHandle(foto);
    std::ranges::sort(programas);
    programas.erase(std::unique(programas.begin(), programas.end()), programas.end());
    return programas;
}

}  // namespace vk
