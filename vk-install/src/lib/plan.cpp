#include "lib/plan.hpp"

#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "bloques/copia_local.hpp"
#include "lib/configuracion.hpp"
#include "lib/versiones.hpp"
#include "origen/descarga.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpeta_abierta.hpp"

namespace vk {
namespace {

// True when the local file of `bloque` exists, its metadata can be read and its length is the
// block's size. Contents are not read.
bool bloque_presente(const CarpetaAbierta& bloques, const BlockRef& bloque) {
    return bloques.tam(nombre_bloque(bloque.seq)) == std::optional<std::uint64_t>(bloque.size);
}

// Numbers of the published blocks whose hash differs from, or is missing in, the previous
// manifest (for a number listed twice there, its later entry counts).
std::unordered_set<std::uint32_t> bloques_cambiados(const Manifest& previo,
                                                    const Manifest& publicado) {
    std::unordered_map<std::uint32_t, std::string_view> hashes;
    hashes.reserve(previo.blocks.size());
    for (const BlockRef& b : previo.blocks)
        hashes[b.seq] = b.hash;
    std::unordered_set<std::uint32_t> cambiados;
    for (const BlockRef& b : publicado.blocks) {
        auto it = hashes.find(b.seq);
        if (it == hashes.end() || it->second != b.hash) cambiados.insert(b.seq);
    }
    return cambiados;
}

// The positions, in `publicado.blocks`, of the blocks to transfer, in manifest order.
struct ATransferir {
    std::vector<std::size_t> posiciones;  // at most the cap
    std::vector<std::size_t> preparados;  // complete partial files: not counted by the cap
    bool recortado = false;               // the cap left blocks out
};

// True when the block's partial file of its published pin holds as many bytes as the block:
// a verified download that waits for its update's commit (or, rarely, one cut short between
// its last byte and its check, which the check then finds).
bool bloque_preparado(const std::filesystem::path& carpeta, const BlockRef& bloque) {
    return largo_de_archivo(ruta_parcial(ruta_bloque_local(carpeta, bloque.seq), bloque.hash)) ==
           std::optional<std::uint64_t>(bloque.size);
}

// The blocks to transfer, at most `tope` of them (one more is looked for, to know whether the
// cap cut the list; the later ones would be cut anyway, so their files are not queried).
//
// A block the previous manifest says has changed, but whose file already has the published
// size, is read and checked against its hash: a capped or interrupted earlier run put it in
// place without writing the new copy, and fetching it again would have a capped run fetch the
// same first blocks for ever. Only such blocks are read; after a complete run there are none.
ATransferir bloques_a_transferir(const std::filesystem::path& carpeta, const Manifest& publicado,
                                 bool almacen_cambio, const Manifest* previo,
                                 std::optional<std::uint64_t> tope) {
    ATransferir a;
    auto lleno = [&] { return tope && a.posiciones.size() > *tope; };
    const auto& bloques = publicado.blocks;

    auto faltante = [&](std::size_t i) {
        if (bloque_preparado(carpeta, bloques[i])) {
            a.preparados.push_back(i);
        } else {
            a.posiciones.push_back(i);
        }
    };
    if (almacen_cambio) {
        // Blocks of another store say nothing about this one's: all of them again.
        for (std::size_t i = 0; i < bloques.size() && !lleno(); ++i)
            faltante(i);
    } else {
        std::unordered_set<std::uint32_t> cambiados;
        // The published manifest as its own previous one (the copy holds its bytes): nothing
        // changed, and a table of every block would only cost memory.
        if (previo != nullptr && previo != &publicado) {
            cambiados = bloques_cambiados(*previo, publicado);
        }
        const CarpetaAbierta locales(carpeta_bloques(carpeta));
        for (std::size_t i = 0; i < bloques.size() && !lleno(); ++i) {
            const BlockRef& b = bloques[i];
            const bool presente = bloque_presente(locales, b) &&
                                  (!cambiados.contains(b.seq) ||
                                   coincide_con_pin(ruta_bloque_local(carpeta, b.seq), b.hash));
            if (!presente) faltante(i);
        }
    }
    if (lleno()) {
        a.posiciones.resize(static_cast<std::size_t>(*tope));
        a.recortado = true;
    }
    return a;
}

// The published entry at each position (the manifest reader refuses a number listed twice).
std::vector<const BlockRef*> entradas(const Manifest& publicado,
                                      const std::vector<std::size_t>& posiciones) {
    std::vector<const BlockRef*> r;
    r.reserve(posiciones.size());
    for (std::size_t i : posiciones)
        r.push_back(&publicado.blocks[i]);
    return r;
}

}  // namespace

Resultado<Plan> calcular_plan(const Repo& repo, const Servicios& servicios) {
    if (!repo.clave) return fallo("no hay clave con que comprobar el manifest del repo");

    // 1. The published manifest; without it there is nothing to compare.
    auto publicado =
        bajar_manifest_repo(origen_de_datos(repo), repo.prefijo, *repo.clave, servicios);
    if (!publicado) return fallo(std::move(publicado).error());

    Plan plan;
    plan.manifest_bytes = std::move(publicado->bytes);
    plan.manifest = std::move(publicado->manifest);
    const Manifest& manifest = plan.manifest;

    // 4, first: the install record, which says whether the folder may take this manifest.
    plan.registro = leer_registro(repo.carpeta);
    if (auto r = admitir_manifest(manifest, plan.manifest_bytes, repo.prefijo, plan.registro); !r) {
        return fallo(std::move(r.error()));
    }

    // 2. The local copy. A copy with the published bytes holds the published manifest: it is
    // compared piece by piece and never read whole (a large manifest would sit twice in
    // memory). Only a copy that differs is read and parsed, and its bytes dropped at once.
    bool copia_legible = copia_local_es(repo.carpeta, plan.manifest_bytes);
    bool copia_identica = copia_legible;
    std::optional<Manifest> local;
    if (!copia_identica) {
        const std::optional<std::string> bytes_locales = leer_bytes_manifest_local(repo.carpeta);
        copia_legible = bytes_locales.has_value();
        // Equal only when the copy changed between the two reads.
        copia_identica = copia_legible && *bytes_locales == plan.manifest_bytes;
        if (copia_legible && !copia_identica) local = manifest_de_copia(*bytes_locales);
    }

    // 3. The store comparison; the local manifest is the previous one only for the same store.
    const Manifest* previo = nullptr;
    if (copia_identica) {
        previo = &manifest;
    } else if (local) {
        plan.almacen_cambio = local->almacen != manifest.almacen;
        if (!plan.almacen_cambio) previo = &*local;
    }

    // 5-7. The blocks to transfer, capped.
    const ATransferir a = bloques_a_transferir(repo.carpeta, manifest, plan.almacen_cambio, previo,
                                               tope_de_bloques());
    plan.bloques_faltantes = entradas(manifest, a.posiciones);
    plan.bloques_preparados = entradas(manifest, a.preparados);
    plan.recortado = a.recortado;
    plan.escalonado = plan.registro.has_value() || copia_legible;
    previo = nullptr;
    local.reset();

    // 8. The binaries half.
    plan.binarios = calcular_binarios(repo, plan.registro, servicios);

    // 9-10.
    plan.manifest_distinto = plan.registro.has_value() && copia_legible && !copia_identica;
    plan.version = manifest.version;
    if (plan.registro) {
        Marcador anotado = *plan.registro;
        if (!plan.recortado) anotar_manifest(anotado, manifest, plan.manifest_bytes, repo.prefijo);
        if (plan.binarios.aplicado) anotar_binarios(anotado, *plan.binarios.aplicado);
        plan.registro_atrasado = anotado != *plan.registro;
    }
    return plan;
}

EstadoInstalacion estado_instalacion(const Plan& plan) {
    if (!plan.registro) return EstadoInstalacion::nuevo;
    if (plan.version > plan.registro->version || !plan.bloques_faltantes.empty() ||
        !plan.bloques_preparados.empty() || !plan.binarios.binarios_por_bajar.empty()) {
        return EstadoInstalacion::actualizar;
    }
    if (plan.manifest_distinto) return EstadoInstalacion::actualizar;
    return EstadoInstalacion::aldia;
}

std::string_view texto_estado(EstadoInstalacion estado) {
    switch (estado) {
        case EstadoInstalacion::nuevo:
            return "nuevo";
        case EstadoInstalacion::actualizar:
            return "actualizar";
        case EstadoInstalacion::aldia:
            return "aldia";
    }
    return "nuevo";
}

std::uint64_t bytes_de_bloques(const std::vector<const BlockRef*>& bloques) {
    std::uint64_t total = 0;
    for (const BlockRef* b : bloques)
        total += b->size;  // 2^32 blocks of < 2^32 bytes: fits
    return total;
}

std::uint64_t bytes_a_bajar(const Plan& plan) {
    std::uint64_t total = bytes_de_bloques(plan.bloques_faltantes);
    for (const BinarioPorBajar& b : plan.binarios.binarios_por_bajar) {
        // A size comes from a server's Content-Length: never let it wrap the total around.
        if (b.huella.tam > std::numeric_limits<std::uint64_t>::max() - total) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        total += b.huella.tam;
    }
    return total;
}

}  // namespace vk
