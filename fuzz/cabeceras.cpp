// A response's header lines as a server sends them: the redirect check that keeps https from
// going down to http, and the announced length.
#include "origen/cabeceras.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view entrada(reinterpret_cast<const char*>(datos), n);
    // The first line is the URL that got the answer, the rest one header line.
    const std::size_t corte = entrada.find('\n');
    const std::string_view desde = entrada.substr(0, corte);
    const std::string_view linea =
        corte == std::string_view::npos ? std::string_view{} : entrada.substr(corte + 1);
    if (auto destino = vk::location_a_http(desde, linea)) {
        // The target is a piece of the line, never something made up.
        if (destino->data() < linea.data() ||
            destino->data() + destino->size() > linea.data() + linea.size()) {
            std::abort();
        }
    }
    vk::Cabeceras cabeceras;
    const std::size_t dos_puntos = linea.find(':');
    if (dos_puntos != std::string_view::npos) {
        cabeceras.agregar(std::string(linea.substr(0, dos_puntos)),
                          std::string(linea.substr(dos_puntos + 1)));
    }
    if (auto largo = vk::largo_anunciado(cabeceras); largo && linea.size() < 2) std::abort();
    return 0;
}
