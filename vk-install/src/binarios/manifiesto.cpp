/*
 * Reads and writes binarios.json. The signed reader checks the CI signature over the raw bytes
 * before any parsing, then hands the bytes to the unsigned reader. That reader parses strictly
 * through the EsquemaJson table and refuses any pin that is not 64 lower-case hex digits. The
 * writer dumps the map back with two-space indentation.
 */
#include "binarios/manifiesto.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/confianza.hpp"
#include "base/firma.hpp"
#include "base/json_estricto.hpp"

namespace vk {

// Declares "pines" as the one required member for leer_json's strict reading.
template <>
struct EsquemaJson<ManifiestoBinarios> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&ManifiestoBinarios::pines>("pines"),
    };
};

namespace {

// Upper-case hex and any length other than 64 are refused.
bool es_pin(std::string_view s) {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Resultado<ManifiestoBinarios> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma) {
    if (auto v = verificar_firma(clave_ci(), bytes, firma); !v) {
        return fallo(
            std::move(v.error()).con_contexto("el manifiesto de binarios no lo firmó el CI"));
    }
    return leer_manifiesto_binarios_sin_firma(bytes);
}

Resultado<ManifiestoBinarios> leer_manifiesto_binarios_sin_firma(std::string_view bytes) {
    auto m = leer_json<ManifiestoBinarios>(bytes);
    if (!m) return fallo(std::move(m.error()).con_contexto("leer el manifiesto de binarios"));
    // std::map iterates in byte order of names, so the error names the first bad pin in that
    // order.
    for (const auto& [nombre, pin] : m->pines) {
        if (!es_pin(pin)) return fallo("{}: el pin del manifiesto no es un BLAKE3", nombre);
    }
    return m;
}

Resultado<std::string> escribir_manifiesto_binarios(const ManifiestoBinarios& manifiesto) {
    // std::map's sorted keys make the output depend only on the pins, never on insertion order.
    const nlohmann::json j = {{"pines", manifiesto.pines}};
    try {
        return j.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        // Only ill-formed UTF-8 in a name or a pin gets here.
        return fallo("no se pudo escribir {}: {}", kObjetoManifiestoBinarios, e.what());
    }
}

}  // namespace vk
