#include "lib/instalacion.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bloques/copia_local.hpp"
#include "lib/configuracion.hpp"
#include "lib/espacio.hpp"
#include "lib/registro.hpp"
#include "lib/transferencia.hpp"
#include "lib/versiones.hpp"
#include "origen/descarga.hpp"
#include "origen/reemplazo.hpp"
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

std::unexpected<Error> fallo_binarios(const std::vector<std::string>& fallidos) {
    return fallo("no se pudieron actualizar {} binario(s) \u2014 {}", fallidos.size(),
                 unir(fallidos));
}

// True when the binary's file already holds what the plan would download: its pinned content
// at the published size. An earlier run that ended before writing the install record leaves
// its binaries like this; they are kept instead of fetched again.
// For a name with a recorded fingerprint, only when the pending record of an interrupted commit
// names the fingerprint the plan wants: otherwise the plan chose the binary because the
// depot's copy changed, and a pin that has not followed that change would keep the old file
// under the new fingerprint.
bool ya_en_su_sitio(const std::filesystem::path& destino, const BinarioPorBajar& binario,
                    const std::optional<Marcador>& registro,
                    const std::optional<Marcador>& pendiente) {
    if (!binario.pin || binario.huella.tam == 0) return false;
    if (registro && buscar_huella(*registro, binario.nombre) != nullptr) {
        const Huella* prometida =
            pendiente ? buscar_huella(*pendiente, binario.nombre) : nullptr;
        if (prometida == nullptr || *prometida != binario.huella) return false;
    }
    if (largo_de_archivo(destino) != binario.huella.tam) return false;
    return coincide_con_pin(destino, *binario.pin);
}

// The binaries phase's outcome.
struct Binarios {
    std::vector<std::pair<std::string, Huella>> actualizados;  // to record, in plan order
    std::vector<const BinarioPorBajar*> preparados;  // staged: to put in place at the commit
    std::vector<std::string> fallidos;               // "{name}: {error:#}"
};

// Fails only when the install is paused: the run stops there with nothing to tell.
Resultado<Binarios> bajar_binarios(const Repo& repo, const Plan& plan, bool escalonar,
                        std::atomic<std::uint64_t>& contador, std::uint64_t total,
                        Progreso& progreso, const Servicios& servicios) {
    const Notificador avisar = [&progreso](std::string_view texto) { progreso.aviso(texto); };
    const std::optional<Marcador> pendiente =
        escalonar ? leer_registro_pendiente(repo.carpeta) : std::nullopt;
    Binarios b;
    for (const BinarioPorBajar& binario : plan.binarios.binarios_por_bajar) {
        progreso.avance(Fase::binaries, binario.nombre, contador.load(), total, 0.0);
        const std::filesystem::path destino = repo.carpeta / ruta_desde_texto(binario.nombre);
        if (ya_en_su_sitio(destino, binario, plan.registro, pendiente)) {
            contador.fetch_add(binario.huella.tam);
            b.actualizados.emplace_back(binario.nombre, binario.huella);
            continue;
        }
        const Descarga descarga{
            .nombre = binario.nombre,
            .destino = destino,
            .contador = contador,
            .pin = binario.pin ? std::optional<std::string_view>(*binario.pin) : std::nullopt,
            .tam = binario.huella.tam,
            .en_sitio = !escalonar};
        if (auto r = descargar_con_reintentos(repo.depot, descarga, avisar, servicios); !r) {
            // A pause is not the binary's failure: the run stops here with nothing to tell.
            if (servicios.freno != nullptr && servicios.freno->pausado()) return fallo(r.error());
            progreso.aviso(
                fmt::format("no se pudo actualizar {}: {:#}", binario.nombre, r.error()));
            b.fallidos.push_back(fmt::format("{}: {:#}", binario.nombre, r.error()));
            continue;
        }
        b.actualizados.emplace_back(binario.nombre, binario.huella);
        if (escalonar) b.preparados.push_back(&binario);
    }
    return b;
}

// The record the run leaves: the folder's, read afresh, with what it keeps of the manifests in
// use and the fingerprints of the binaries updated.
Marcador registro_nuevo(const Repo& repo, const Plan& plan, const Binarios& binarios) {
    Marcador registro = leer_registro(repo.carpeta).value_or(Marcador{});
    // After a capped run the data is not at the published version yet: the version recorded
    // stays, so the next run goes on with the blocks left out.
    if (!plan.recortado) {
        anotar_manifest(registro, plan.manifest, plan.manifest_bytes, repo.prefijo);
    }
    if (plan.binarios.aplicado) anotar_binarios(registro, *plan.binarios.aplicado);
    for (const auto& [nombre, huella] : binarios.actualizados) {
        insertar_huella(registro, nombre, huella);
    }
    return registro;
}

// An update's commit: every file of it waits verified in its partial file. The pending record
// goes first, so that a run stopped in here finds out what was already put in place; the
// binaries (the files a running game most likely holds) go before the blocks, so a file in
// use usually stops the commit before the game's data changed.
Resultado<void> confirmar(const Repo& repo, const Plan& plan, const Binarios& binarios,
                          const Servicios& servicios) {
    const Marcador registro = registro_nuevo(repo, plan, binarios);
    if (auto r = escribir_registro_pendiente(registro, repo.carpeta); !r) return r;
    for (const BinarioPorBajar* b : binarios.preparados) {
        const std::filesystem::path destino = repo.carpeta / ruta_desde_texto(b->nombre);
        const std::optional<std::string_view> pin =
            b->pin ? std::optional<std::string_view>(*b->pin) : std::nullopt;
        if (auto r = reemplazar(b->nombre, ruta_parcial(destino, pin), destino, servicios); !r) {
            return r;
        }
    }
    if (auto r = confirmar_bloques(repo, plan, servicios); !r) return r;
    if (auto r = escribir_registro(registro, repo.carpeta); !r) return r;
    borrar_registro_pendiente(repo.carpeta);
    return {};
}

// Steps 7 to 9: what still stops the game from being whole once the record is written.
Resultado<void> desenlace(const Plan& plan, const std::vector<std::string>& fallidos) {
    const std::vector<std::string> faltan = necesarios_para_jugar(plan.binarios.no_publicados);
    if (!faltan.empty()) {
        return fallo(
            "el servidor de descargas no esta publicando {} fichero(s) que hacen falta para{}"
            "jugar: {}. No se arregla reintentando \u2014 hay que publicarlos.",
            faltan.size(), std::string(18, ' '), unir(faltan));
    }
    if (plan.binarios.rechazo) return fallo(*plan.binarios.rechazo);
    if (!fallidos.empty()) return fallo_binarios(fallidos);
    return {};
}

// Whether the run stages its files, once the disk is known to have the room it writes.
Resultado<bool> escalonar_si_cabe(const Repo& repo, const Plan& plan,
                                  const Servicios& servicios) {
    const std::uint64_t necesarios = bytes_a_escribir(repo.carpeta, plan);
    auto cabe = comprobar_espacio(repo.carpeta, necesarios, servicios);
    if (cabe) return plan.escalonado;
    if (!plan.escalonado || !plan.almacen_cambio) return fallo(std::move(cabe.error()));
    // The disk cannot hold both block stores: the old one goes first, as an update in place
    // does, and the folder is not playable until the run ends.
    const std::uint64_t viejo = bytes_del_almacen(repo.carpeta);
    if (auto r = comprobar_espacio(repo.carpeta, necesarios > viejo ? necesarios - viejo : 0,
                                   servicios);
        !r) {
        return fallo(std::move(r.error()));
    }
    return false;
}

}  // namespace

Resultado<void> instalar(const Repo& repo, const Plan& plan, Progreso& progreso,
                         const Servicios& servicios) {
    auto escalonado = escalonar_si_cabe(repo, plan, servicios);
    if (!escalonado) return fallo(std::move(escalonado.error()));
    const bool escalonar = *escalonado;
    if (auto r = crear_carpetas(carpeta_bloques(repo.carpeta)); !r) {
        return fallo(std::move(r.error()).con_contexto("crear la carpeta de instalación"));
    }

    // Blocks staged by an earlier run count as they are checked: the progress covers them.
    const std::uint64_t total = bytes_a_bajar(plan) + bytes_de_bloques(plan.bloques_preparados);
    std::atomic<std::uint64_t> contador{0};

    const auto bajados =
        bajar_binarios(repo, plan, escalonar, contador, total, progreso, servicios);
    if (!bajados) return fallo(bajados.error());
    const Binarios& binarios = *bajados;
    if (auto r =
            transferir_bloques(repo, plan, contador, total, progreso, servicios, escalonar);
        !r) {
        return r;
    }

    if (!escalonar) {
        if (auto r = escribir_registro(registro_nuevo(repo, plan, binarios), repo.carpeta); !r) {
            return r;
        }
    } else if (!binarios.fallidos.empty()) {
        // The installed version stays whole: the verified files wait for the next run.
        return fallo_binarios(binarios.fallidos);
    } else if (!plan.recortado) {
        if (auto r = confirmar(repo, plan, binarios, servicios); !r) return r;
    }

    progreso.avance(Fase::done, "", total, total, 0.0);
    return desenlace(plan, binarios.fallidos);
}

}  // namespace vk
