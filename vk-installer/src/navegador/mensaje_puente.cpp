#include "navegador/mensaje_puente.hpp"

#include "base/json_estricto.hpp"

namespace vk {
namespace {

constexpr std::string_view kMensajeNoValido = "mensaje del puente no válido";

// The body as JSON through the strict reader (duplicates and deep nesting refused); null when
// it does not read.
Json cuerpo_json(std::string_view cuerpo) {
    auto m = leer_json_libre_ordenado(cuerpo);
    return m ? std::move(*m) : Json();
}

// The member `nombre` of `m` when it is a string.
const std::string* cadena(const Json& m, std::string_view nombre) {
    auto it = m.find(nombre);
    if (it == m.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<MensajePuente, std::string> leer_mensaje_puente(std::string_view cuerpo) {
    const Json m = cuerpo_json(cuerpo);
    if (!m.is_object()) return std::unexpected(std::string(kMensajeNoValido));
    const std::string* tipo = cadena(m, "tipo");
    if (tipo == nullptr) return std::unexpected(std::string(kMensajeNoValido));
    if (*tipo == "invocar") {
        const std::string* comando = cadena(m, "comando");
        if (comando == nullptr) return std::unexpected(std::string(kMensajeNoValido));
        auto args = m.find("args");
        return Invocacion{*comando, args == m.end() ? Json::object() : *args};
    }
    if (*tipo == "ventana") {
        // Checked as a string: a number or an object there is refused, not an exception.
        const std::string* accion = cadena(m, "accion");
        if (accion != nullptr && (*accion == "minimizar" || *accion == "cerrar")) {
            return AccionVentana{*accion};
        }
    }
    return std::unexpected(std::string(kMensajeNoValido));
}

std::expected<EventoEmitido, std::string> leer_evento_emitido(std::string_view cuerpo) {
    const Json m = cuerpo_json(cuerpo);
    const std::string* evento = m.is_object() ? cadena(m, "evento") : nullptr;
    if (evento == nullptr)
        return std::unexpected(std::string("se espera {\"evento\":…,\"payload\":…}"));
    auto payload = m.find("payload");
    return EventoEmitido{*evento, payload == m.end() ? Json() : *payload};
}

}  // namespace vk
