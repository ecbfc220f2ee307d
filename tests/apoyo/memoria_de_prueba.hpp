// The memory of the test process, for cases that must stay within bounds (Linux: /proc).
//
//   reiniciar_pico();
//   const std::size_t base = residente();
//   ...                                     // what must not grow memory
//   EXPECT_LT(pico_de_memoria() - base, 64 << 20);
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace vk::prueba {

namespace detalle {
// A "Vm…:" line of /proc/self/status, in bytes; 0 when it cannot be read.
inline std::size_t linea_de_estado(std::string_view clave) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.starts_with(clave)) return std::stoull(linea.substr(clave.size())) * 1024;
    }
    return 0;
}
}  // namespace detalle

// The peak resident memory of this process since the last reset, in bytes.
inline std::size_t pico_de_memoria() {
    return detalle::linea_de_estado("VmHWM:");
}
// Starts measuring the peak afresh (writing 5 to clear_refs resets VmHWM).
inline void reiniciar_pico() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
inline std::size_t residente() {
    return detalle::linea_de_estado("VmRSS:");
}

}  // namespace vk::prueba
