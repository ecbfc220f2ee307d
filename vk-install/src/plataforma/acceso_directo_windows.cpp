#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>

#include "plataforma/acceso_directo.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/rutas.hpp"

namespace vk {

std::string_view nombre_acceso_directo() {
    return "Vorn & Kethe.lnk";
}

namespace {

// Runs the system's PowerShell with `guion` and waits for its exit code.
Resultado<int> correr_powershell(std::string guion) {
    const std::array<std::string, 4> argumentos = {
        "-NoProfile",
        "-NonInteractive",
        "-Command",
        std::move(guion),
    };
    wchar_t sistema[MAX_PATH + 1];
    const UINT n = ::GetSystemDirectoryW(sistema, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return fallo(error_del_sistema(
            std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
    }
    return ejecutar_y_esperar(ruta_powershell(std::filesystem::path(std::wstring(sistema, n))),
                              argumentos);
}

}  // namespace

bool acceso_directo_lleva_a(const std::filesystem::path& atajo,
                            const std::filesystem::path& destino) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(atajo, ec)) return false;
    auto codigo = correr_powershell(
        guion_destino_acceso_directo(texto_de_ruta(atajo), texto_de_ruta(destino)));
    return codigo && *codigo == 0;
}

Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta) {
    auto codigo = correr_powershell(
        guion_acceso_directo(texto_de_ruta(atajo), texto_de_ruta(destino), texto_de_ruta(carpeta)));
    if (!codigo) {
        return fallo(codigo.error().con_contexto("lanzar powershell para el acceso directo"));
    }
    // A PowerShell that ends well without making the file (a stand-in, or one that a policy
    // stops before the script) has not made the shortcut either.
    std::error_code ec;
    if (*codigo != 0 || !std::filesystem::is_regular_file(atajo, ec)) {
        return fallo("WScript.Shell devolvió error creando {}", texto_de_ruta(atajo));
    }
    return {};
}

}  // namespace vk
