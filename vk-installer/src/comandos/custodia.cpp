/*
 * Records the one folder this process installed or verified, together with the hub's pin, and
 * checks later hub requests against it. Both sides of the comparison go through the same
 * normalization, so two spellings of one folder match. The pin is checked against the hub on disk
 * at every call.
 */
#include "comandos/custodia.hpp"

#include <system_error>

#include "lib/configuracion.hpp"
#include "origen/descarga.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// One spelling per folder: absolute, without "." or ".." segments or a trailing separator.
std::optional<std::filesystem::path> normalizada(const std::filesystem::path& carpeta) {
    std::error_code ec;
    std::filesystem::path absoluta = std::filesystem::absolute(carpeta, ec);
    if (ec) return std::nullopt;
    absoluta = absoluta.lexically_normal();
    // "C:/juego/" normalizes to a path with an empty filename; its parent_path gives "C:/juego".
    if (!absoluta.has_filename()) absoluta = absoluta.parent_path();
    return absoluta;
}

}  // namespace

void Custodia::anotar(const std::filesystem::path& carpeta, std::optional<std::string> pin_hub) {
    std::lock_guard lock(mutex_);
    // This replaces any earlier record. If the folder cannot be normalized, it is stored as
    // nullopt and no hub is allowed.
    carpeta_ = normalizada(carpeta);
    pin_hub_ = std::move(pin_hub);
}

std::optional<std::filesystem::path> Custodia::carpeta_del_hub(std::string_view dir) const {
    std::optional<std::filesystem::path> carpeta;
    std::optional<std::string> pin;
    {
        std::lock_guard lock(mutex_);
        // The values are copied under the lock so that the pin check, which reads the file, runs
        // without holding the mutex.
        carpeta = carpeta_;
        pin = pin_hub_;
    }
    if (!carpeta || !pin) return std::nullopt;
    // A `dir` that fails to normalize yields nullopt, which never equals a recorded folder.
    if (normalizada(ruta_desde_texto(dir)) != carpeta) return std::nullopt;
    if (!coincide_con_pin(*carpeta / ruta_desde_texto(kArchivoHub), *pin)) return std::nullopt;
    return carpeta;
}

bool Custodia::permite_abrir_carpeta(std::string_view dir) {
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path give false instead of throwing.
    return std::filesystem::is_directory(ruta_desde_texto(dir), ec);
}

}  // namespace vk
