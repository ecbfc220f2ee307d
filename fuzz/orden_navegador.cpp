// The browser's command line as the registry gives it (App Paths, the default browser's open
// command for http; anything another program wrote there): the program taken out of it is a
// non-blank piece of the line without quotes, and every candidate list ends with the
// Linux names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "navegador/buscar_navegador.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string orden(reinterpret_cast<const char*>(datos), n);
    try {
        if (auto programa = vk::programa_de_orden(orden)) {
            if (programa->empty() || programa->find('"') != std::string::npos) std::abort();
            if (orden.find(*programa) == std::string::npos) std::abort();
        }
        const auto candidatos = vk::candidatos_de_navegador(
            {.edge_maquina = orden, .edge_usuario = orden, .orden_predeterminada = orden});
        if (candidatos.size() < 3 || candidatos.back() != "google-chrome") std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
