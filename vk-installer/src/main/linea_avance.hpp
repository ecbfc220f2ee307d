// The one line of progress a person reads: phase, percent, bytes, speed and time left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "main/textos_terminal.hpp"

namespace vk {

struct EstadoLinea {
    std::string fase;  // a phase name of the "avance" event
    std::uint64_t bajado = 0;
    std::uint64_t total = 0;
    double mbps = 0.0;  // 0 when unknown
    std::string archivo;
};

// The state an "avance" payload describes; nullopt for a notice or a payload of another shape.
std::optional<EstadoLinea> estado_de_avance(const Json& payload);

// "descargando el juego  42%  120.3 MB / 286.0 MB  35.2 MB/s  quedan 0:05": the phase (and the
// file, when the event names one), the percent when there is a total, the bytes, the speed
// when known, and the time left when the speed allows it. At most `ancho` characters
// (code points), cut at the end.
std::string linea_de_avance(const EstadoLinea& estado, const TextosTerminal& textos,
                            std::size_t ancho = 200);

// 1234567 -> "1.2 MB"; 999 -> "999 B"; 12_300_000_000 -> "12.30 GB" (10^3 multiples).
std::string bytes_legibles(std::uint64_t bytes);

// Seconds as "0:05", "12:34" or "1:02:03".
std::string duracion_legible(std::uint64_t segundos);

}  // namespace vk
