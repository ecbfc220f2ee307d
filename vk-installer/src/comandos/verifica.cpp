/*
 * Runs the verify command and shapes its reply. The caller's services are copied with the brake of
 * a controlled run, so repair downloads obey the application's pause and speed limit. The
 * repository is built, then verified with progress going out through an `Emisor`. The hub pin is
 * recorded in the custody when there is one, and a notice goes out if the hub file is unpublished.
 * `a_json` turns the report into the page's reply object.
 */
#include "comandos/verifica.hpp"

#include <algorithm>

#include "comandos/emisor.hpp"
#include "lib/configuracion.hpp"
#include "lib/repo.hpp"

namespace vk {

std::expected<InformeVerificacion, std::string> verifica(std::string_view dir,
                                                         std::string_view cliente, Aplicacion& app,
                                                         const Servicios& servicios_de_fuera) {
    // The repair downloads under the same speed limit (and pause) as an install.
    const CorridaControlada corrida(app.control(), servicios_de_fuera.reloj);
    // The copy leaves the caller's services untouched. `freno` points into `corrida`, which lives
    // until the function returns and so outlasts `verificar`.
    Servicios servicios = servicios_de_fuera;
    servicios.freno = &corrida.freno();

    auto repo = construir_repo(dir, cliente);
    if (!repo) return std::unexpected(std::move(repo).error());
    Emisor emisor(app);
    auto informe = verificar(*repo, emisor, servicios);
    // Rejects with the error's full form, not its short text.
    if (!informe) return std::unexpected(informe.error().completo());
    if (Custodia* c = app.custodia()) c->anotar(repo->carpeta, informe->pin_hub);
    if (std::ranges::find(informe->no_publicados, kArchivoHub) != informe->no_publicados.end()) {
        emisor.aviso(fmt::format("el repo no publica \u00ab{}\u00bb", kArchivoHub));
    }
    return std::move(*informe);
}

Json a_json(const InformeVerificacion& informe) {
    Json danados = Json::array();
    for (const ArchivoDanado& d : informe.danados) {
        danados.push_back(
            {{"archivo", d.archivo},
             {"motivo", texto_estado_archivo(d.estado)},
             {"detalle", d.estado == EstadoArchivo::ilegible ? Json(d.detalle) : Json(nullptr)}});
    }
    return Json{
        {"todo_bien", informe.todo_bien()},
        {"version", informe.version},
        {"revisados",
         {{"bloques", informe.bloques}, {"binarios", informe.binarios}, {"bytes", informe.bytes}}},
        {"danados", std::move(danados)},
        {"reparados", informe.reparados},
        {"bajado", informe.bajado},
        {"no_publicados", informe.no_publicados}};
}

}  // namespace vk
