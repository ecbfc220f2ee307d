#include "lib/comprobacion.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "base/blake3.hpp"
#include "base/en_paralelo.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpeta_abierta.hpp"
#include "plataforma/rutas.hpp"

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

using VistaDeRuta = std::basic_string_view<fs::path::value_type>;

// A file's folder and name, split at its last separator without parsing the path into its
// components: each of verify's two passes splits every file's path.
struct PartesDeRuta {
    VistaDeRuta carpeta;
    VistaDeRuta nombre;
};

PartesDeRuta partir(VistaDeRuta ruta) {
    constexpr fs::path::value_type kSeparadores[] = {'/', fs::path::preferred_separator, 0};
    const std::size_t corte = ruta.find_last_of(kSeparadores);
    if (corte == VistaDeRuta::npos) return {{}, ruta};
    // A root keeps its separator: "/" or "C:\", not "" or "C:" (that drive's current folder).
    const bool raiz = corte == 0 || ruta[corte - 1] == ':';
    return {ruta.substr(0, raiz ? corte + 1 : corte), ruta.substr(corte + 1)};
}

// The folder a worker has open, kept from one file to the next while they share it (a
// verify's blocks all do).
class CarpetaDeTurno {
  public:
    // The folder `carpeta`, opened anew only when it is not the one already open.
    const CarpetaAbierta& de(VistaDeRuta carpeta) {
        if (!carpeta_ || carpeta != abierta_) {
            abierta_.assign(carpeta);
            carpeta_.emplace(fs::path(abierta_));
        }
        return *carpeta_;
    }

  private:
    std::optional<CarpetaAbierta> carpeta_;
    fs::path::string_type abierta_;
};

// The first pass over a run of files: one metadata query each, by name within its folder.
void medir_tramo(std::span<const ArchivoAComprobar> archivos, std::span<Comprobacion> resultados) {
    CarpetaDeTurno carpeta;
    for (std::size_t i = 0; i < archivos.size(); ++i) {
        const PartesDeRuta partes = partir(archivos[i].ruta);
        resultados[i] = por_metadatos(
            carpeta.de(partes.carpeta).metadatos(texto_de_ruta(fs::path(partes.nombre))),
            archivos[i].tam);
    }
}

Comprobacion por_contenido(const ArchivoAComprobar& archivo, CarpetaDeTurno& carpeta, Bufer& bufer,
                           std::atomic<std::uint64_t>& hechos) {
    const PartesDeRuta partes = partir(archivo.ruta);
    auto fichero =
        Fichero::abrir(carpeta.de(partes.carpeta), texto_de_ruta(fs::path(partes.nombre)));
    if (!fichero) return {EstadoArchivo::ilegible, fichero.error().completo()};
    Blake3 hasher;
    std::uint64_t leido = 0;
    while (true) {
        // Asking for one byte past the expected end tells at once whether the file ends there:
        // a read short of that byte is its end, so a small file takes one read, not two. A file
        // that grew since it was measured shows in that byte, and counts only up to its
        // expected size.
        const std::size_t pedir =
            static_cast<std::size_t>(std::min<std::uint64_t>(bufer.tam, archivo.tam - leido + 1));
        auto n = fichero->leer(std::span<char>(bufer.datos, pedir));
        if (!n) return {EstadoArchivo::ilegible, n.error().completo()};
        if (*n == 0) break;
        hasher.actualizar(std::string_view(bufer.datos, *n));
        hechos.fetch_add(std::min<std::uint64_t>(*n, archivo.tam - leido),
                         std::memory_order_relaxed);
        leido += *n;
        if (leido > archivo.tam || (leido == archivo.tam && *n < pedir)) break;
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
        CarpetaDeTurno carpeta;
        for (std::size_t k = siguiente++; k < por_leer.size(); k = siguiente++) {
            const std::size_t i = por_leer[k];
            resultados[i] = por_contenido(archivos[i], carpeta, bufer, hechos);
        }
    };
    en_paralelo(
        static_cast<unsigned>(std::clamp<std::size_t>(por_leer.size(), 1, std::max(1u, hilos))),
        trabajar);
    return resultados;
}

}  // namespace vk
