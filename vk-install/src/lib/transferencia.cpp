#include "lib/transferencia.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bloques/copia_local.hpp"
#include "origen/descarga.hpp"
#include "origen/reemplazo.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/disco.hpp"
#include "plataforma/nombres.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// The downloads of one block step. A fixed set of workers (the calling thread and up to
// `limite` - 1 more) each take the next block in list order from an atomic index as soon as
// their previous one ends, so at most `limite` are in flight. Each outcome goes to the next
// free slot of `finales` by an atomic count of downloads ended: slots fill in order of
// completion, each written by one worker only and read after every worker has been joined.
class Descargas {
  public:
    Descargas(const Repo& repo, const std::vector<const BlockRef*>& bloques,
              std::atomic<std::uint64_t>& contador, Progreso& progreso, const Servicios& servicios,
              bool escalonar)
        : repo_(repo),
          origen_(origen_de_datos(repo)),
          bloques_(bloques),
          contador_(contador),
          avisar_([&progreso](std::string_view texto) { progreso.aviso(texto); }),
          servicios_(servicios),
          finales_(bloques.size()),
          escalonar_(escalonar) {}

    // Runs every download to its end; returns the first failure in order of completion.
    std::optional<Error> correr() {
        const std::size_t trabajadores =
            std::min(std::max<std::size_t>(repo_.limite, 1), bloques_.size());
        std::vector<std::thread> hilos;
        for (std::size_t i = 1; i < trabajadores; ++i) {
            try {
                hilos.emplace_back([this] { trabajar(); });
            } catch (const std::system_error&) {
                // Fewer threads only means fewer downloads at once: the ones that exist,
                // this one included, take every block.
                break;
            }
        }
        trabajar();
        for (std::thread& h : hilos)
            h.join();

        for (std::optional<Error>& f : finales_) {
            if (f) return std::move(*f);
        }
        return std::nullopt;
    }

  private:
    void trabajar() {
        while (!parar_.load(std::memory_order_relaxed)) {
            const std::size_t i = siguiente_.fetch_add(1, std::memory_order_relaxed);
            if (i >= bloques_.size()) return;
            std::optional<Error> final = bajar(*bloques_[i]);
            // What no retry cures fails the install: the blocks still waiting would only
            // make the player wait for the news.
            if (final && final->permanente()) parar_.store(true, std::memory_order_relaxed);
            finales_[terminados_.fetch_add(1, std::memory_order_relaxed)] = std::move(final);
        }
    }

    std::optional<Error> bajar(const BlockRef& bloque) {
        const std::string nombre = key_bloque(repo_.prefijo, bloque.seq);
        const Descarga descarga{.nombre = nombre,
                                .destino = ruta_bloque_local(repo_.carpeta, bloque.seq),
                                .contador = contador_,
                                .pin = bloque.hash,
                                .tam = bloque.size,
                                .en_sitio = !escalonar_};
        auto r = descargar_con_reintentos(origen_, descarga, avisar_, servicios_);
        if (r) return std::nullopt;
        return std::move(r.error()).con_contexto(fmt::format("bloque {}", bloque.seq));
    }

    const Repo& repo_;
    const Origen& origen_;
    const std::vector<const BlockRef*>& bloques_;
    std::atomic<std::uint64_t>& contador_;
    const Notificador avisar_;
    const Servicios& servicios_;
    std::vector<std::optional<Error>> finales_;
    std::atomic<std::size_t> siguiente_{0};
    std::atomic<std::size_t> terminados_{0};
    std::atomic<bool> parar_{false};
    const bool escalonar_;
};

// The blocks a run puts in place: those staged by an earlier run first, then those it fetches.
std::vector<const BlockRef*> bloques_del_plan(const Plan& plan) {
    std::vector<const BlockRef*> todos;
    todos.reserve(plan.bloques_preparados.size() + plan.bloques_faltantes.size());
    todos.insert(todos.end(), plan.bloques_preparados.begin(), plan.bloques_preparados.end());
    todos.insert(todos.end(), plan.bloques_faltantes.begin(), plan.bloques_faltantes.end());
    return todos;
}

// What pruning does with a name of the block store: true for a block file not in `nombres`
// (every block file when `nombres` is empty) and for a partial download.
// On Windows "00000042.VKB" is block 42's file and "00000099.VKB" a stale block.
bool sobra(const std::string& leido, const std::unordered_set<std::string>& nombres) {
    const std::string nombre = nombre_comparable(leido);
    return nombre.ends_with(".vkb") ? !nombres.contains(nombre) : nombre.ends_with(".part");
}

}  // namespace

Resultado<void> transferir_bloques(const Repo& repo, const Plan& plan,
                                   std::atomic<std::uint64_t>& contador, std::uint64_t total,
                                   Progreso& progreso, const Servicios& servicios, bool escalonar) {
    if (plan.almacen_cambio && !escalonar) {
        // The old store's blocks go before its copy: were the copy gone first, an interrupted
        // run would leave old blocks that the next plan, finding no copy, takes by their
        // sizes for the new ones. While the copy is there the next plan sees the change again.
        if (auto r = vaciar_bloques(repo.carpeta); !r) return r;
        if (auto r = borrar_manifest_local(repo.carpeta); !r) return r;
    }

    std::atomic<bool> parar{false};
    auto ticker = iniciar_ticker(parar, contador, total, progreso, servicios.reloj);
    if (!ticker) return fallo(std::move(ticker.error()));
    std::optional<Error> primer_fallo =
        Descargas(repo, bloques_del_plan(plan), contador, progreso, servicios, escalonar).correr();
    detener_ticker(parar, *ticker);

    if (primer_fallo) return fallo(std::move(*primer_fallo));
    // A capped run leaves the copy it found: the blocks it did not fetch are still due, and
    // the next plan finds them against it. A staged run leaves it for the commit.
    if (plan.recortado || escalonar) return {};
    if (auto r = guardar_manifest_local(repo.carpeta, plan.manifest_bytes); !r) return r;
    podar_bloques(repo.carpeta, plan.manifest);
    return {};
}

Resultado<void> confirmar_bloques(const Repo& repo, const Plan& plan, const Servicios& servicios) {
    if (plan.almacen_cambio) {
        if (auto r = vaciar_bloques(repo.carpeta, false); !r) return r;
        if (auto r = borrar_manifest_local(repo.carpeta); !r) return r;
    }
    for (const BlockRef* bloque : bloques_del_plan(plan)) {
        const std::filesystem::path destino = ruta_bloque_local(repo.carpeta, bloque->seq);
        if (auto r = reemplazar(key_bloque(repo.prefijo, bloque->seq),
                                ruta_parcial(destino, bloque->hash), destino, servicios);
            !r) {
            return fallo(std::move(r.error()).con_contexto(fmt::format("bloque {}", bloque->seq)));
        }
    }
    if (auto r = guardar_manifest_local(repo.carpeta, plan.manifest_bytes); !r) return r;
    podar_bloques(repo.carpeta, plan.manifest);
    return {};
}

void podar_bloques(const std::filesystem::path& carpeta, const Manifest& manifest) {
    std::unordered_set<std::string> nombres;
    nombres.reserve(manifest.blocks.size());
    for (const BlockRef& b : manifest.blocks)
        nombres.insert(nombre_bloque(b.seq));

    const std::filesystem::path bloques = carpeta_bloques(carpeta);
    auto leidos = nombres_en_carpeta(bloques);
    if (!leidos) return;  // nothing to prune in a folder that cannot be listed, or is a link
    for (const std::string& nombre : *leidos) {
        if (!sobra(nombre, nombres)) continue;
        // A file that cannot be removed stays; the next transfer prunes it again.
        (void)archivos_del_sistema().borrar(bloques / ruta_desde_texto(nombre));
    }
}

Resultado<void> vaciar_bloques(const std::filesystem::path& carpeta, bool con_parciales) {
    const std::unordered_set<std::string> ninguno;
    const std::filesystem::path bloques = carpeta_bloques(carpeta);
    auto leidos = nombres_en_carpeta(bloques);
    if (!leidos) {
        if (!existe(bloques)) return {};
        return fallo(std::move(leidos.error()));
    }
    for (const std::string& nombre : *leidos) {
        if (!sobra(nombre, ninguno)) continue;
        if (!con_parciales && !nombre_comparable(nombre).ends_with(".vkb")) continue;
        if (auto r = archivos_del_sistema().borrar(bloques / ruta_desde_texto(nombre)); !r) {
            return fallo(r.error().con_contexto("borrar " + nombre));
        }
    }
    return {};
}

}  // namespace vk
