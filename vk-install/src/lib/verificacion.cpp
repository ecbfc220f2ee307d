#include "lib/verificacion.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "base/en_paralelo.hpp"
#include "bloques/copia_local.hpp"
#include "bloques/manifest.hpp"
#include "lib/configuracion.hpp"
#include "lib/instalacion.hpp"
#include "lib/plan.hpp"
#include "lib/plan_binarios.hpp"
#include "lib/registro.hpp"
#include "lib/restos.hpp"
#include "lib/versiones.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

// What is checked, in report order: the pinned binaries, then each block number once.
struct Revision {
    std::vector<ArchivoAComprobar> archivos;
    std::vector<const BinarioPorBajar*> binarios;  // per file; null for a block
    std::vector<const BlockRef*> bloques;          // per file; null for a binary
};

Revision que_revisar(const Repo& repo, const Manifest& manifest, const MitadBinarios& mitad) {
    Revision r;
    const std::size_t cuantos = mitad.binarios_por_bajar.size() + manifest.blocks.size();
    r.archivos.reserve(cuantos);
    r.binarios.reserve(cuantos);
    r.bloques.reserve(cuantos);
    for (const BinarioPorBajar& b : mitad.binarios_por_bajar) {
        if (!b.pin) continue;
        r.archivos.push_back(
            {(repo.carpeta / ruta_desde_texto(b.nombre)).native(), b.huella.tam, *b.pin});
        r.binarios.push_back(&b);
        r.bloques.push_back(nullptr);
    }
    // Each block number once: the manifest reader refuses a number listed twice.
    for (const BlockRef& b : manifest.blocks) {
        r.archivos.push_back({ruta_bloque_local(repo.carpeta, b.seq).native(), b.size, b.hash});
        r.binarios.push_back(nullptr);
        r.bloques.push_back(&b);
    }
    return r;
}

// The file's name as reported; made only for the damaged ones.
std::string nombre_revisado(const Revision& revision, std::size_t i) {
    if (revision.binarios[i] != nullptr) return revision.binarios[i]->nombre;
    return fmt::format("{}/{}", kCarpetaBloques, nombre_bloque(revision.bloques[i]->seq));
}

// Hashes the files with the "verificar" ticker running from the moment the total is known.
std::vector<Comprobacion> comprobar_con_avance(const Revision& revision, std::uint64_t& bytes,
                                               Progreso& progreso, const Servicios& servicios) {
    std::atomic<std::uint64_t> hechos{0};
    std::atomic<bool> parar{false};
    std::optional<Ticker> ticker;
    auto al_medir = [&](std::uint64_t total) {
        bytes = total;
        // Without a ticker the check still runs; only its progress is not reported.
        if (auto t =
                iniciar_ticker(parar, hechos, total, progreso, servicios.reloj, Fase::verificar)) {
            ticker.emplace(std::move(*t));
        }
    };
    auto resultados = comprobar_archivos(revision.archivos, hechos, al_medir, hilos_de_trabajo());
    if (ticker) detener_ticker(parar, *ticker);
    return resultados;
}

// A binary without a pin cannot be checked by content: it is judged as the plan judges it.
std::optional<ArchivoDanado> revisar_sin_pin(const Repo& repo, const BinarioPorBajar& b,
                                             const std::optional<Marcador>& registro) {
    const Huella* registrada = registro ? buscar_huella(*registro, b.nombre) : nullptr;
    if (!hace_falta_actualizar(repo.carpeta, b.nombre, b.huella, registrada)) return std::nullopt;
    std::error_code ec;
    const bool existe = fs::exists(repo.carpeta / ruta_desde_texto(b.nombre), ec);
    return ArchivoDanado{b.nombre, existe ? EstadoArchivo::distinto : EstadoArchivo::falta, {}};
}

}  // namespace

std::string_view texto_estado_archivo(EstadoArchivo estado) {
    switch (estado) {
        case EstadoArchivo::bien:
            return "bien";
        case EstadoArchivo::falta:
            return "falta";
        case EstadoArchivo::distinto:
            return "distinto";
        case EstadoArchivo::ilegible:
            return "ilegible";
    }
    return "";
}

Resultado<InformeVerificacion> verificar(const Repo& repo, Progreso& progreso,
                                         const Servicios& servicios) {
    if (!repo.clave) return fallo("no hay clave con que comprobar el manifest del repo");
    auto publicado =
        bajar_manifest_repo(origen_de_datos(repo), repo.prefijo, *repo.clave, servicios);
    if (!publicado) return fallo(std::move(publicado).error());
    // The plan of a repair points into the manifest it holds; it holds the bytes too, moved
    // rather than copied (megabytes for a large game).
    Plan plan;
    plan.manifest = std::move(publicado->manifest);
    plan.manifest_bytes = std::move(publicado->bytes);
    const Manifest& manifest = plan.manifest;
    const std::optional<Marcador> registro = leer_registro(repo.carpeta);
    if (auto r = admitir_manifest(manifest, plan.manifest_bytes, repo.prefijo, registro); !r) {
        return fallo(std::move(r.error()));
    }
    // Every published binary comes back, each with its size and pin.
    const MitadBinarios mitad =
        calcular_binarios(repo, registro, servicios, AlcanceBinarios::todos);
    if (mitad.rechazo) return fallo(*mitad.rechazo);

    InformeVerificacion informe;
    informe.version = manifest.version;
    informe.no_publicados = mitad.no_publicados;
    informe.pin_hub = mitad.pin_hub;

    const Revision revision = que_revisar(repo, manifest, mitad);
    const auto resultados = comprobar_con_avance(revision, informe.bytes, progreso, servicios);

    plan.registro = registro;
    plan.version = manifest.version;
    plan.binarios.aplicado = mitad.aplicado;
    Marcador nuevo = registro.value_or(Marcador{});
    for (std::size_t i = 0; i < resultados.size(); ++i) {
        if (revision.bloques[i] != nullptr) ++informe.bloques;
        if (revision.binarios[i] != nullptr) ++informe.binarios;
        if (resultados[i].estado == EstadoArchivo::bien) {
            if (revision.binarios[i] != nullptr) {
                insertar_huella(nuevo, revision.binarios[i]->nombre, revision.binarios[i]->huella);
            }
            continue;
        }
        informe.danados.push_back(
            {nombre_revisado(revision, i), resultados[i].estado, resultados[i].detalle});
        if (revision.binarios[i] != nullptr) {
            plan.binarios.binarios_por_bajar.push_back(*revision.binarios[i]);
        } else {
            plan.bloques_faltantes.push_back(revision.bloques[i]);
        }
    }
    for (const BinarioPorBajar& b : mitad.binarios_por_bajar) {
        if (b.pin) continue;
        ++informe.binarios;
        if (auto danado = revisar_sin_pin(repo, b, registro)) {
            // Reported after the pinned ones, but repaired in list order with them.
            informe.danados.push_back(std::move(*danado));
            plan.binarios.binarios_por_bajar.push_back(b);
        }
    }

    // Left by earlier runs: copies moved aside, partials of pins no longer due.
    BinariosConocidos conocidos = binarios_conocidos(plan);
    for (const BinarioPorBajar& b : mitad.binarios_por_bajar)
        conocidos.emplace(b.nombre, std::nullopt);
    quitar_restos(repo.carpeta, conocidos);

    const std::size_t bloques_danados = plan.bloques_faltantes.size();
    aplicar_tope(plan.bloques_faltantes, tope_de_bloques());
    // The record confirms the published version only when no damaged block is left behind.
    plan.recortado = plan.bloques_faltantes.size() != bloques_danados;
    const bool copia_al_dia = copia_local_es(repo.carpeta, plan.manifest_bytes);
    if (!plan.bloques_faltantes.empty() || !plan.binarios.binarios_por_bajar.empty() ||
        !copia_al_dia) {
        if (auto r = instalar(repo, plan, progreso, servicios); !r) return fallo(r.error());
        informe.bajado = bytes_a_bajar(plan);
        for (const BinarioPorBajar& b : plan.binarios.binarios_por_bajar)
            informe.reparados.push_back(b.nombre);
        for (const BlockRef* b : plan.bloques_faltantes)
            informe.reparados.push_back(
                fmt::format("{}/{}", kCarpetaBloques, nombre_bloque(b->seq)));
        // The pipeline recorded what it fetched; what was found good is added below.
        Marcador escrito = leer_registro(repo.carpeta).value_or(Marcador{});
        for (auto& [nombre, huella] : nuevo.binarios)
            insertar_huella(escrito, nombre, huella);
        nuevo = std::move(escrito);
    }

    if (!plan.recortado) anotar_manifest(nuevo, manifest, plan.manifest_bytes, repo.prefijo);
    if (mitad.aplicado) anotar_binarios(nuevo, *mitad.aplicado);
    if (nuevo != registro.value_or(Marcador{}) || !registro) {
        if (auto r = escribir_registro(nuevo, repo.carpeta); !r) return fallo(r.error());
    }
    return informe;
}

}  // namespace vk
