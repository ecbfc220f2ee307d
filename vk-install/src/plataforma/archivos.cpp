#include "plataforma/archivos.hpp"

#include <array>

#include "plataforma/disco.hpp"

namespace vk {

std::optional<std::uint64_t> Archivos::espacio_libre(const std::filesystem::path& ruta) const {
    return espacio_para(ruta);
}

std::optional<std::string> leer_archivo_entero(const std::filesystem::path& ruta,
                                               std::uint64_t tope) {
    auto f = Fichero::abrir(ruta, Fichero::Modo::leer);
    if (!f) return std::nullopt;
    std::string contenido;
    // Sized once from the length it has now: growing by doubling would hold up to three
    // times a large file (the manifest copy) while it is read.
    if (auto largo = largo_de_archivo(ruta); largo && *largo <= tope) {
        contenido.reserve(static_cast<std::size_t>(*largo));
    }
    std::array<char, 64 * 1024> trozo;
    for (;;) {
        auto n = f->leer(trozo);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        // Stops at the cap, not at the end: a huge or growing file costs no more than `tope`.
        if (*n > tope - contenido.size()) return std::nullopt;
        contenido.append(trozo.data(), *n);
    }
    return contenido;
}

Resultado<void> escribir_archivo_entero(const std::filesystem::path& ruta, std::string_view bytes) {
    auto f = Fichero::abrir(ruta, Fichero::Modo::crear);
    if (!f) return fallo(f.error());
    if (auto r = f->escribir(bytes); !r) return r;
    return f->cerrar();
}

}  // namespace vk
