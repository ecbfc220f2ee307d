/*
 * Converts between UTF-8 text and paths through char8_t strings, so the bytes pass through the u8
 * interfaces and not the narrow code page.
 */
#include "plataforma/rutas.hpp"

namespace vk {

std::filesystem::path ruta_desde_texto(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string texto_de_ruta(const std::filesystem::path& ruta) {
    std::u8string s = ruta.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace vk
