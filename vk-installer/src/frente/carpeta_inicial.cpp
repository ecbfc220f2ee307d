/*
 * Chooses where the folder picker opens: the typed path if it is a folder, else its parent if that
 * is one, else nothing.
 */
#include "frente/carpeta_inicial.hpp"

#include <system_error>

#include "plataforma/rutas.hpp"

namespace vk {

std::optional<std::filesystem::path> carpeta_inicial(std::string_view actual) {
    if (actual.empty()) return std::nullopt;
    namespace fs = std::filesystem;
    const fs::path ruta = ruta_desde_texto(actual);
    std::error_code ec;
    // The `error_code` forms turn missing or unreadable paths into false instead of throwing.
    if (fs::is_directory(ruta, ec)) return ruta;
    fs::path padre = ruta.parent_path();
    if (!padre.empty() && fs::is_directory(padre, ec)) return padre;
    return std::nullopt;
}

}  // namespace vk
