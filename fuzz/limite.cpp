// The download speed limit as the variable, the command line, the page and install.json give
// it: any text reads or is refused without overflow, and an accepted figure written back in
// bytes reads as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/configuracion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), n);
    const auto limite = vk::leer_limite(texto);
    if (limite && vk::leer_limite(std::to_string(*limite)) != limite) std::abort();
    return 0;
}
