// The bodies `vk-installer serve` accepts on /_puente and /_puente/emitir: any bytes are
// either read or refused with the fixed message, never thrown.
#include "navegador/mensaje_puente.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view cuerpo(reinterpret_cast<const char*>(datos), n);
    try {
        auto m = vk::leer_mensaje_puente(cuerpo);
        if (!m && m.error() != "mensaje del puente no válido") std::abort();
        if (m) {
            if (auto* v = std::get_if<vk::AccionVentana>(&*m)) {
                if (v->accion != "minimizar" && v->accion != "cerrar") std::abort();
            }
        }
        auto e = vk::leer_evento_emitido(cuerpo);
        if (e && e->evento.empty() && e->payload.is_discarded()) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
