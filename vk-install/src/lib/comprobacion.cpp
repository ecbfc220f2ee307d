#include "lib/comprobacion.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "base/blake3.hpp"
#include "base/en_paralelo.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/rutas.hpp"
#include "plataforma/carpeta_abierta.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Page-aligned, so each read lands in whole pages and the hasher's wide path sees aligned
// input.
constexpr std::align_val_t kAlineacion{4096};

struct Bufer {
    explicit Bufer(std::size_t tam)
        : datos(static_cast<char*>(::operator new[](tam, kAlineacion))), tam(tam) {}
    ~Bufer() { ::operator delete[](datos, kAlineacion); }
    Bufer(const Bufer&) = delete;
    Bufer& operator=(const Bufer&) = delete;
    char* datos;
    std::size_t tam;
};

// The first pass hands out the files in runs of this many, so that a worker keeps the folder
// it has open from one file to the next.
constexpr std::size_t kTramoDeMetadatos = 4096;

// What can be told of a file without reading it. `bien` means "to hash".
Comprobacion por_metadatos(const Metadatos& m, std::uint64_t tam) {
    switch (m.clase) {
        case Metadatos::Clase::falta:
            return {EstadoArchivo::falta, {}};
        case Metadatos::Clase::otro:
            return {EstadoArchivo::distinto, {}};
        case Metadatos::Clase::error:
            return {EstadoArchivo::ilegible, m.error.message()};
        case Metadatos::Clase::normal:
            break;
    }
    if (m.tam != tam) return {EstadoArchivo::distinto, {}};
    return {EstadoArchivo::bien, {}};
}

// The first pass over a run of files: one metadata query each, by name within its folder,
// which stays open while the next files are in it too (a verify's blocks all are).
void medir_tramo(std::span<const ArchivoAComprobar> archivos, std::span<Comprobacion> resultados) {
    std::optional<CarpetaAbierta> carpeta;
    fs::path abierta;
    for (std::size_t i = 0; i < archivos.size(); ++i) {
        const fs::path ruta(archivos[i].ruta);
        fs::path padre = ruta.parent_path();
        if (!carpeta || padre.native() != abierta.native()) {
            carpeta.emplace(padre);
            abierta = std::move(padre);
        }
        resultados[i] =
            por_metadatos(carpeta->metadatos(texto_de_ruta(ruta.filename())), archivos[i].tam);
    }
}

Comprobacion por_contenido(const ArchivoAComprobar& archivo, Bufer& bufer,
                           std::atomic<std::uint64_t>& hechos) {
    auto fichero = Fichero::abrir(fs::path(archivo.ruta), Fichero::Modo::leer);
    if (!fichero) return {EstadoArchivo::ilegible, fichero.error().completo()};
    Blake3 hasher;
    std::uint64_t leido = 0;
    while (leido <= archivo.tam) {
        auto n = fichero->leer(std::span<char>(bufer.datos, bufer.tam));
        if (!n) return {EstadoArchivo::ilegible, n.error().completo()};
        if (*n == 0) break;
        hasher.actualizar(std::string_view(bufer.datos, *n));
        // A file that grew since it was measured counts only up to its expected size.
        hechos.fetch_add(std::min<std::uint64_t>(*n, archivo.tam - std::min(leido, archivo.tam)),
                         std::memory_order_relaxed);
        leido += *n;
    }
    if (leido != archivo.tam || hasher.hex() != archivo.hash) return {EstadoArchivo::distinto, {}};
    return {EstadoArchivo::bien, {}};
}

}  // namespace

std::vector<Comprobacion> comprobar_archivos(std::span<const ArchivoAComprobar> archivos,
                                             std::atomic<std::uint64_t>& hechos,
                                             const std::function<void(std::uint64_t)>& al_medir,
                                             unsigned hilos) {
    std::vector<Comprobacion> resultados(archivos.size());
    const std::size_t tramos = (archivos.size() + kTramoDeMetadatos - 1) / kTramoDeMetadatos;
    std::atomic<std::size_t> siguiente_tramo{0};
    en_paralelo(
        static_cast<unsigned>(std::clamp<std::size_t>(tramos, 1, std::max(1u, hilos))), [&] {
            for (std::size_t t = siguiente_tramo++; t < tramos; t = siguiente_tramo++) {
                const std::size_t desde = t * kTramoDeMetadatos;
                const std::size_t n = std::min(kTramoDeMetadatos, archivos.size() - desde);
                medir_tramo(archivos.subspan(desde, n), std::span(resultados).subspan(desde, n));
            }
        });

    std::vector<std::size_t> por_leer;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archivos.size(); ++i) {
        if (resultados[i].estado == EstadoArchivo::bien) {
            por_leer.push_back(i);
            total += archivos[i].tam;
        }
    }
    if (al_medir) al_medir(total);

    // Workers take the next file in order; every result slot has exactly one writer.
    std::atomic<std::size_t> siguiente{0};
    auto trabajar = [&] {
        Bufer bufer(kLecturaComprobacion);
        for (std::size_t k = siguiente++; k < por_leer.size(); k = siguiente++) {
            const std::size_t i = por_leer[k];
            resultados[i] = por_contenido(archivos[i], bufer, hechos);
        }
    };
    en_paralelo(
        static_cast<unsigned>(std::clamp<std::size_t>(por_leer.size(), 1, std::max(1u, hilos))),
        trabajar);
    return resultados;
}

}  // namespace vk
