#include "lib/comprobacion.hpp"

#include <algorithm>
#include <new>

#include "base/blake3.hpp"
#include "base/en_paralelo.hpp"
#include "plataforma/archivos.hpp"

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

// The first pass: what can be told without reading the file. `bien` means "to hash".
Comprobacion por_metadatos(const ArchivoAComprobar& archivo) {
    const fs::path ruta(archivo.ruta);
    std::error_code ec;
    const fs::file_status estado = fs::status(ruta, ec);
    if (ec || !fs::exists(estado)) {
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return {EstadoArchivo::falta, {}};
        return {EstadoArchivo::ilegible, ec.message()};
    }
    if (!fs::is_regular_file(estado)) return {EstadoArchivo::distinto, {}};
    const std::uintmax_t tam = fs::file_size(ruta, ec);
    if (ec) return {EstadoArchivo::ilegible, ec.message()};
    if (tam != archivo.tam) return {EstadoArchivo::distinto, {}};
    return {EstadoArchivo::bien, {}};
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
    std::vector<std::size_t> por_leer;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archivos.size(); ++i) {
        resultados[i] = por_metadatos(archivos[i]);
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
