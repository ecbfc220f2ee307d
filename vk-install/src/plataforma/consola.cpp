#include "plataforma/consola.hpp"

#include <unistd.h>

namespace vk {

void escribir_en_flujo(FlujoEstandar flujo, std::string_view texto) {
    const int descriptor = flujo == FlujoEstandar::salida ? STDOUT_FILENO : STDERR_FILENO;
    const char* p = texto.data();
    std::size_t resta = texto.size();
    while (resta > 0) {
        const auto n = ::write(descriptor, p, resta);
        if (n <= 0) return;  // no usable stream: the text is lost, the program goes on
        p += n;
        resta -= static_cast<std::size_t>(n);
    }
}

}  // namespace vk
