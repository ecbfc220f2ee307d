/*
 * Turns the install plan for a folder into the flat summary that the status query replies with. It
 * builds the repository handle, computes the plan, then counts what would be downloaded and
 * written. Every failure is folded into an error summary instead of being returned. `a_json`
 * writes the fields in a fixed order.
 */
#include "comandos/consulta.hpp"

#include <algorithm>

#include "lib/configuracion.hpp"
#include "lib/espacio.hpp"
#include "lib/repo.hpp"

namespace vk {

Resumen consultar(std::string_view dir, std::string_view cliente, const Servicios& servicios) {
    auto repo = construir_repo(dir, cliente);
    // The handle's error is already text and passes as is; plan errors below use `completo()` to
    // include their causes.
    if (!repo) return resumen_de_error(std::move(repo).error());
    auto plan = calcular_plan(*repo, servicios);
    if (!plan) return resumen_de_error(plan.error().completo());
    return resumir_plan(*plan, repo->carpeta);
}

Resumen resumir_plan(const Plan& plan, const std::filesystem::path& carpeta) {
    // A refused binaries half turns the whole reply into an error, even when blocks alone could
    // still be downloaded.
    if (plan.binarios.rechazo) return resumen_de_error(plan.binarios.rechazo->completo());
    const auto& no_publicados = plan.binarios.no_publicados;
    return Resumen{
        .estado = std::string(texto_estado(estado_instalacion(plan))),
        .version = plan.version,
        .bytes = bytes_a_bajar(plan),
        .binarios = plan.binarios.binarios_por_bajar.size(),
        .bloques = plan.bloques_faltantes.size(),
        .falta_hub = std::ranges::find(no_publicados, kArchivoHub) != no_publicados.end(),
        .error = std::nullopt,
        .espacio_necesario = bytes_a_escribir(carpeta, plan),
    };
}

Resumen resumen_de_error(std::string texto) {
    return Resumen{.estado = "error",
                   .version = 0,
                   .bytes = 0,
                   .binarios = 0,
                   .bloques = 0,
                   .falta_hub = false,
                   .error = std::move(texto),
                   .espacio_necesario = 0};
}

Json a_json(const Resumen& r) {
    Json j = Json::object();
    j["estado"] = r.estado;
    j["version"] = r.version;
    j["bytes"] = r.bytes;
    j["binarios"] = r.binarios;
    j["bloques"] = r.bloques;
    j["falta_hub"] = r.falta_hub;
    // The key is always present, holding null when there is no error.
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    j["espacio_necesario"] = r.espacio_necesario;
    return j;
}

}  // namespace vk
