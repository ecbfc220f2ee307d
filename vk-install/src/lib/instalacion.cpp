#include "lib/instalacion.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bloques/copia_local.hpp"
#include "lib/configuracion.hpp"
#include "lib/registro.hpp"
#include "lib/transferencia.hpp"
#include "lib/versiones.hpp"
#include "origen/descarga.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

constexpr std::string_view kSeparador = " \u00b7 ";

std::string unir(const std::vector<std::string>& textos) {
    std::string salida;
    for (const std::string& t : textos) {
        if (!salida.empty()) salida += kSeparador;
        salida += t;
    }
    return salida;
}

// True when the binary's file already holds what the plan would download: its pinned content
// at the published size. An earlier run that ended before writing the install record leaves
// its binaries like this; they are kept instead of fetched again.
// Only for a name without a recorded fingerprint: with one, the plan chose the binary because
// the depot's copy changed, and a pin that has not followed that change would keep the old
// file under the new fingerprint.
bool ya_en_su_sitio(const std::filesystem::path& destino, const BinarioPorBajar& binario,
                    const std::optional<Marcador>& registro) {
    if (!binario.pin || binario.huella.tam == 0) return false;
    if (registro && buscar_huella(*registro, binario.nombre) != nullptr) return false;
    if (largo_de_archivo(destino) != binario.huella.tam) return false;
    return coincide_con_pin(destino, *binario.pin);
}

}  // namespace

Resultado<void> instalar(const Repo& repo, const Plan& plan, Progreso& progreso,
                         const Servicios& servicios) {
    if (auto r = crear_carpetas(carpeta_bloques(repo.carpeta)); !r) {
        return fallo(std::move(r.error()).con_contexto("crear la carpeta de instalación"));
    }

    const std::uint64_t total = bytes_a_bajar(plan);
    std::atomic<std::uint64_t> contador{0};
    const Notificador avisar = [&progreso](std::string_view texto) { progreso.aviso(texto); };

    std::vector<std::pair<std::string, Huella>> actualizados;
    std::vector<std::string> fallidos;
    for (const BinarioPorBajar& binario : plan.binarios.binarios_por_bajar) {
        progreso.avance(Fase::binaries, binario.nombre, contador.load(), total, 0.0);
        const std::filesystem::path destino = repo.carpeta / ruta_desde_texto(binario.nombre);
        if (ya_en_su_sitio(destino, binario, plan.registro)) {
            contador.fetch_add(binario.huella.tam);
            actualizados.emplace_back(binario.nombre, binario.huella);
            continue;
        }
        const Descarga descarga{
            .nombre = binario.nombre,
            .destino = destino,
            .contador = contador,
            .pin = binario.pin ? std::optional<std::string_view>(*binario.pin) : std::nullopt,
            .tam = binario.huella.tam};
        if (auto r = descargar_con_reintentos(repo.depot, descarga, avisar, servicios); !r) {
            // A pause is not the binary's failure: the run stops here with nothing to tell.
            if (servicios.freno != nullptr && servicios.freno->pausado()) return fallo(r.error());
            progreso.aviso(
                fmt::format("no se pudo actualizar {}: {:#}", binario.nombre, r.error()));
            fallidos.push_back(fmt::format("{}: {:#}", binario.nombre, r.error()));
            continue;
        }
        actualizados.emplace_back(binario.nombre, binario.huella);
    }

    if (auto r = transferir_bloques(repo, plan, contador, total, progreso, servicios); !r) {
        return r;
    }

    Marcador registro = leer_registro(repo.carpeta).value_or(Marcador{});
    // After a capped run the data is not at the published version yet: the version recorded
    // stays, so the next run goes on with the blocks left out.
    if (!plan.recortado) {
        anotar_manifest(registro, plan.manifest, plan.manifest_bytes, repo.prefijo);
    }
    if (plan.binarios.aplicado) anotar_binarios(registro, *plan.binarios.aplicado);
    for (auto& [nombre, huella] : actualizados) {
        insertar_huella(registro, std::move(nombre), std::move(huella));
    }
    if (auto r = escribir_registro(registro, repo.carpeta); !r) return r;

    progreso.avance(Fase::done, "", total, total, 0.0);

    const std::vector<std::string> faltan = necesarios_para_jugar(plan.binarios.no_publicados);
    if (!faltan.empty()) {
        return fallo(
            "el servidor de descargas no esta publicando {} fichero(s) que hacen falta para{}"
            "jugar: {}. No se arregla reintentando \u2014 hay que publicarlos.",
            faltan.size(), std::string(18, ' '), unir(faltan));
    }
    if (plan.binarios.rechazo) return fallo(*plan.binarios.rechazo);
    if (!fallidos.empty()) {
        return fallo("no se pudieron actualizar {} binario(s) \u2014 {}", fallidos.size(),
                     unir(fallidos));
    }
    return {};
}

}  // namespace vk
