/*
 * Measures free space for a path that may not exist yet by climbing to its nearest existing
 * ancestor: for "/srv/juegos/nuevo" with only "/srv" existing, it measures "/srv".
 */
#include "plataforma/disco.hpp"

namespace vk {

std::optional<std::uint64_t> espacio_para(const std::filesystem::path& ruta) {
    std::filesystem::path carpeta = ruta;
    while (!existe(carpeta)) {
        std::filesystem::path padre = carpeta.parent_path();
        if (padre.empty() || padre == carpeta) return std::nullopt;
        carpeta = std::move(padre);
    }
    return espacio_disponible(carpeta);
}

}  // namespace vk
