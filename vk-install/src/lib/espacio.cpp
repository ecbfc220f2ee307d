/*
 * Estimates, before an install writes anything, how many bytes it will put on disk, and refuses
 * when the volume reports less free room. bytes_a_escribir adds the manifest copy and each pending
 * block and binary, less what a kept partial file already holds. bytes_del_almacen measures the
 * existing block store, so a caller can count it as freed. All sums saturate instead of wrapping.
 */
#include "lib/espacio.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "bloques/copia_local.hpp"
#include "origen/descarga.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/nombres.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// What is still to write of an object of `tam` bytes whose partial file beside `destino` is
// kept; an unpinned one, never resumed, is written whole again.
std::uint64_t por_escribir(const std::filesystem::path& destino, std::uint64_t tam,
                           std::optional<std::string_view> pin) {
    if (!pin) return tam;
    const std::uint64_t guardado = largo_de_archivo(ruta_parcial(destino, pin)).value_or(0);
    // A partial file longer than the object is not counted as kept. For tam 50,000, a partial of
    // 20,000 leaves 30,000 to write, and a partial of 60,000 leaves 50,000.
    return guardado > tam ? tam : tam - guardado;
}

void sumar(std::uint64_t& total, std::uint64_t n) {
    // Clamps at the u64 maximum when n exceeds the room left above total.
    total = n > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + n;
}

std::string megas(std::uint64_t bytes) {
    // Decimal megabytes, so 1,500,000 bytes reads "1.5 MB".
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
}

}  // namespace

std::uint64_t bytes_a_escribir(const std::filesystem::path& carpeta, const Plan& plan) {
    // A run with something to fetch rewrites the local copy too (without, only a copy that
    // differs is rewritten, over itself).
    const bool baja = !plan.bloques_faltantes.empty() || !plan.bloques_preparados.empty() ||
                      !plan.binarios.binarios_por_bajar.empty();
    std::uint64_t total = baja ? plan.manifest_bytes.size() : 0;
    for (const BlockRef* b : plan.bloques_faltantes) {
        sumar(total, por_escribir(ruta_bloque_local(carpeta, b->seq), b->size, b->hash));
    }
    for (const BinarioPorBajar& b : plan.binarios.binarios_por_bajar) {
        const std::optional<std::string_view> pin =
            b.pin ? std::optional<std::string_view>(*b.pin) : std::nullopt;
        sumar(total, por_escribir(carpeta / ruta_desde_texto(b.nombre), b.huella.tam, pin));
    }
    return total;
}

std::uint64_t bytes_del_almacen(const std::filesystem::path& carpeta) {
    const std::filesystem::path bloques = carpeta_bloques(carpeta);
    auto nombres = nombres_en_carpeta(bloques);
    // A missing or unreadable block folder counts as an empty store.
    if (!nombres) return 0;
    std::uint64_t total = 0;
    for (const std::string& nombre : *nombres) {
        if (!nombre_comparable(nombre).ends_with(".vkb")) continue;
        // A file whose size cannot be read adds 0.
        sumar(total, largo_de_archivo(bloques / ruta_desde_texto(nombre)).value_or(0));
    }
    return total;
}

Resultado<void> comprobar_espacio(const std::filesystem::path& carpeta, std::uint64_t necesarios,
                                  const Servicios& servicios) {
    const std::optional<std::uint64_t> libre = servicios.archivos.espacio_libre(carpeta);
    // Exactly enough room passes, and so does free space that cannot be told.
    if (!libre || *libre >= necesarios) return {};
    return fallo(
        "no hay espacio suficiente en {}: hacen falta {} bytes ({}) y quedan {} bytes libres ({})",
        texto_de_ruta(carpeta), necesarios, megas(necesarios), *libre, megas(*libre));
}

}  // namespace vk
