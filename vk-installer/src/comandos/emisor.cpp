#include "comandos/emisor.hpp"

namespace vk {

Json a_json(const Avance& avance) {
    Json j = Json::object();
    j["fase"] = avance.fase;
    j["bajado"] = avance.bajado;
    j["total"] = avance.total;
    // The JSON writer prints doubles in their shortest round-trip form, "0.0" for zero, and
    // a non-finite value as null.
    j["mbps"] = avance.mbps;
    j["archivo"] = avance.archivo;
    j["aviso"] = avance.aviso ? Json(*avance.aviso) : Json(nullptr);
    return j;
}

void Emisor::emitir(const Avance& avance) noexcept {
    try {
        app_.emitir("avance", a_json(avance));
    } catch (...) {
        // Building the payload can only fail for lack of memory; progress is not worth
        // failing an install for, so the event is dropped.
    }
}

void Emisor::avance(Fase fase, std::string_view archivo, std::uint64_t bajado, std::uint64_t total,
                    double mbps) noexcept {
    try {
        emitir(Avance{.fase = std::string(nombre_fase(fase)),
                      .bajado = bajado,
                      .total = total,
                      .mbps = mbps,
                      .archivo = std::string(archivo),
                      .aviso = std::nullopt});
    } catch (...) {
        // Only copying the texts can throw (no memory): the event is dropped, as above.
    }
}

void Emisor::aviso(std::string_view texto) noexcept {
    try {
        emitir(Avance{.fase = "aviso",
                      .bajado = 0,
                      .total = 0,
                      .mbps = 0.0,
                      .archivo = {},
                      .aviso = std::string(texto)});
    } catch (...) {
        // As above.
    }
}

}  // namespace vk
