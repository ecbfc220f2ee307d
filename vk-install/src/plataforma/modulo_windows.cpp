/*
 * Windows side of module loading: the program's path comes from GetModuleFileNameW with a growing
 * buffer, and modules load through LoadLibraryExW. Errors carry the path, and for a missing export
 * the function name as well.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "plataforma/modulo.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/rutas.hpp"

namespace vk {

Resultado<std::filesystem::path> ruta_del_programa() {
    std::wstring ruta(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
        if (n == 0) return fallo(ultimo_error_de_windows());
        // A result equal to the buffer size means truncation, so the buffer doubles (260, then
        // 520, and so on) until the name fits.
        if (n < ruta.size()) {
            ruta.resize(n);
            return std::filesystem::path(ruta);
        }
        ruta.resize(ruta.size() * 2);
    }
}

Resultado<std::filesystem::path> carpeta_del_programa() {
    auto programa = ruta_del_programa();
    if (!programa) return programa;
    return programa->parent_path();
}

Resultado<void*> funcion_de_modulo(const std::filesystem::path& ruta, const char* nombre) {
    // For a full path, LOAD_WITH_ALTERED_SEARCH_PATH looks for the module's dependencies in the
    // module's own folder.
    HMODULE modulo = ::LoadLibraryExW(ruta.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (modulo == nullptr) {
        return fallo(ultimo_error_de_windows().con_contexto(texto_de_ruta(ruta)));
    }
    FARPROC funcion = ::GetProcAddress(modulo, nombre);
    if (funcion == nullptr) {
        return fallo(
            ultimo_error_de_windows().con_contexto(fmt::format("{}: {}", texto_de_ruta(ruta), nombre)));
    }
    return reinterpret_cast<void*>(funcion);
}

}  // namespace vk
