/*
 * Sets built-in download origins as environment variables at start-up, before any front reads
 * them.
 */
#include "main/origenes_por_defecto.hpp"

#include "plataforma/entorno.hpp"
#include "vk/despliegue.hpp"

namespace vk {

Resultado<void> rellenar_origenes_por_defecto() {
    struct Defecto {
        const char* variable;
        const char* valor;
    };
    // The light client is served by the depot endpoint unless configured otherwise.
    const Defecto defectos[] = {
        {"VK_DEPOT_BASE", despliegue::kDepotPorDefecto},
        {"VK_LIGERO_BASE", despliegue::kDepotPorDefecto},
        {"VK_BLOQUES_BASE", despliegue::kBloquesPorDefecto},
    };
    for (const Defecto& d : defectos) {
        if (leer_variable(d.variable)) continue;
        // The first failure stops the loop, and variables set before it stay set.
        if (auto r = fijar_variable(d.variable, d.valor); !r) {
            return fallo(r.error().con_contexto(fmt::format("fijar {}", d.variable)));
        }
    }
    return {};
}

}  // namespace vk
