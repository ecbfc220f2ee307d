#include "origen/reemplazo.hpp"

#include <fmt/format.h>

namespace vk {

Error error_en_uso(std::string_view nombre, const Error& causa) {
    return Error(
        fmt::format("{}: en uso y no se pudo apartar ({}); cerra el juego y el "
                    "launcher                                  e intenta de nuevo",
                    nombre, causa.corto()));
}

std::filesystem::path nombre_apartado(const std::filesystem::path& ruta) {
    std::filesystem::path apartado = ruta;
    apartado += ".old";
    return apartado;
}

Resultado<void> reemplazar(std::string_view nombre, const std::filesystem::path& parcial,
                           const std::filesystem::path& destino, const Servicios& servicios) {
    const Archivos& archivos = servicios.archivos;
    auto directo = archivos.renombrar(parcial, destino);
    if (directo) return {};
    if (!directo.error().en_uso) return fallo(std::move(directo.error().error));

    const std::filesystem::path apartado = nombre_apartado(destino);
    // Usually there is none; when a stale copy cannot be deleted, the rename below reports it.
    (void)archivos.borrar(apartado);
    auto aparte = archivos.renombrar(destino, apartado);
    // Held so that it cannot even be moved (the running game keeps a block open without
    // letting it be renamed): that lasts as long as the game runs, so it is told at once
    // instead of tried again for a minute per file.
    if (!aparte) return fallo(error_en_uso(nombre, aparte.error().error).marcar_permanente());

    auto dentro = archivos.renombrar(parcial, destino);
    if (dentro) return {};
    // Put the old file back. Only when it was moved aside: otherwise "{destino}.old" may be a
    // stale copy that must not overwrite the destination. Nothing more can be done when even
    // this fails; the message below tells the player what to do. The new file was the one
    // held (a scanner reading it, most likely): that passes, so it is tried again.
    (void)archivos.renombrar(apartado, destino);
    return fallo(error_en_uso(nombre, dentro.error().error));
}

}  // namespace vk
