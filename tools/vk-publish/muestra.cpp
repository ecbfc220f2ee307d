/*
 * Makes each sample binary's content from its name alone, then writes one file per name in
 * kNombresDeMuestra under a folder, through a work area made for that folder.
 */
#include "muestra.hpp"

#include <fmt/format.h>

#include "ficheros.hpp"

namespace vk::publicar {

std::string contenido_de_muestra(std::string_view nombre) {
    const std::string linea = fmt::format("Vorn & Kethe development build: {}\n", nombre);
    std::string out;
    // Reserves the exact final size: hub.exe's 40-byte line gives 40 × 2048 = 81920 bytes.
    out.reserve(linea.size() * 2048);
    for (int i = 0; i < 2048; ++i)
        out += linea;
    return out;
}

Resultado<void> escribir_muestra(const std::filesystem::path& carpeta) {
    auto taller = Taller::crear(carpeta);
    if (!taller) return fallo(taller.error());
    for (std::string_view nombre : kNombresDeMuestra) {
        const auto destino = carpeta / std::filesystem::path(std::string(nombre));
        // Stops at the first failed write; files already written stay where they are.
        if (auto r = escribir_en_su_sitio(*taller, destino, contenido_de_muestra(nombre)); !r) {
            return r;
        }
    }
    return {};
}

}  // namespace vk::publicar
