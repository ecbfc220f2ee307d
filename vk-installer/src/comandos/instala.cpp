/*
 * Runs the install command from start to end. It builds the repository handle, computes the plan
 * and warns about unpublished binaries. It runs the pipeline only when the plan has work, then
 * records the custodian's pin, the language, the installed-programs entry, the client kind and the
 * desktop shortcut. A CorridaControlada wraps the application's control, and a copy of the
 * services carries its brake, so a pause seen through that brake turns a pipeline failure into
 * en_pausa. All notices go through one Emisor on the app. The handle, plan and pipeline failures
 * reject; the later steps only warn or fall back to sin_acceso.
 */
#include "comandos/instala.hpp"

#include <fmt/ranges.h>

#include <algorithm>

#include "comandos/emisor.hpp"
#include "comandos/escritorio.hpp"
#include "comandos/programas.hpp"
#include "lib/configuracion.hpp"
#include "lib/instalacion.hpp"
#include "lib/plan.hpp"
#include "lib/repo.hpp"
#include "lib/restos.hpp"
#include "plataforma/disco.hpp"
#include "plataforma/en_marcha.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// True when the plan needs any download, a commit of staged blocks, a manifest or record rewrite,
// or a report of refused binaries. When every part is false the pipeline is skipped and the record
// is left untouched.
bool hay_trabajo(const Plan& plan) {
    return !plan.bloques_faltantes.empty() || !plan.bloques_preparados.empty() ||
           !plan.binarios.binarios_por_bajar.empty() || plan.manifest_distinto ||
           plan.registro_atrasado || plan.binarios.rechazo;
}

std::string_view texto_cliente(TipoCliente tipo) {
    return tipo == TipoCliente::d12 ? "d12" : "hd";
}

}  // namespace

std::expected<FinInstala, std::string> instala(std::string_view dir, std::string_view idioma,
                                               std::string_view cliente, Aplicacion& app,
                                               const Servicios& servicios_de_fuera) {
    // The downloads run under the application's speed limit and pause.
    const CorridaControlada corrida(app.control(), servicios_de_fuera.reloj);
    // A copy, so the caller's services keep their own brake. The copy's brake points into corrida,
    // which must outlive every use of servicios below.
    Servicios servicios = servicios_de_fuera;
    servicios.freno = &corrida.freno();

    auto repo = construir_repo(dir, cliente);
    if (!repo) return std::unexpected(std::move(repo).error());
    Emisor emisor(app);

    auto plan = calcular_plan(*repo, servicios);
    if (!plan) return std::unexpected(plan.error().completo());

    for (const std::string& aviso : plan->binarios.avisos)
        emisor.aviso(aviso);
    const auto& no_publicados = plan->binarios.no_publicados;
    // Sent before any progress event, and again on every run while the depot lacks the hub.
    if (std::ranges::find(no_publicados, kArchivoHub) != no_publicados.end()) {
        emisor.aviso(fmt::format("el repo no publica \u00ab{}\u00bb", kArchivoHub));
    }

    // Left by earlier runs: copies moved aside, partials of pins no longer due.
    quitar_restos(repo->carpeta, binarios_conocidos(*plan));

    if (hay_trabajo(*plan)) {
        // The files a running game holds open may not be replaceable: said before the
        // download, not after it.
        if (const auto en_marcha = programas_en_marcha(repo->carpeta); !en_marcha.empty()) {
            emisor.aviso(fmt::format(
                "en marcha desde la carpeta de instalación: {}; si algún archivo no se puede "
                "reemplazar, cerra el juego y el launcher e intenta de nuevo",
                fmt::join(en_marcha, " \u00b7 ")));
        }
        if (auto r = instalar(*repo, *plan, emisor, servicios); !r) {
            // Stopped on request: the partial files stay and the next install resumes them.
            if (servicios.freno->pausado()) return FinInstala::en_pausa;
            return std::unexpected(r.error().completo());
        }
    }
    // Runs whether or not the pipeline ran, so an up-to-date folder is recorded as well.
    if (Custodia* c = app.custodia()) c->anotar(repo->carpeta, plan->binarios.pin_hub);

    // Nothing checks this call's outcome.
    registrar_idioma(repo->carpeta, idioma);
    if (auto r = anotar_en_programas(repo->carpeta); !r) {
        emisor.aviso(fmt::format("no se pudo anotar el juego en los programas instalados ({:#})",
                                 r.error()));
    }

    // construir_repo accepted the text, so it names a client kind.
    const TipoCliente tipo = tipo_cliente_de_texto(cliente).value_or(TipoCliente::hd);
    // texto_cliente writes "d12" for that kind and "hd" for any other.
    if (auto r = recordar_cliente(texto_cliente(tipo)); !r) {
        emisor.aviso(fmt::format("no se pudo recordar el cliente elegido ({:#})", r.error()));
    }

    // Checked on disk, not through the plan, so a hub already in the folder still gets the
    // shortcut when the depot no longer publishes it.
    if (!existe(repo->carpeta / ruta_desde_texto(kArchivoHub))) {
        emisor.aviso("sin el hub no se crea el acceso directo");
        return FinInstala::sin_acceso;
    }
    // This notice uses the error's short form, unlike the full form of the rejections above.
    if (auto r = crear_acceso_directo(repo->carpeta); !r) {
        emisor.aviso(fmt::format("no se pudo crear el acceso directo ({})", r.error()));
        return FinInstala::sin_acceso;
    }
    return FinInstala::con_acceso;
}

}  // namespace vk
