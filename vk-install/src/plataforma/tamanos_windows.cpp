#include <system_error>

#include "plataforma/rutas.hpp"
#include "plataforma/tamanos.hpp"

namespace vk {

// Windows has no lookup relative to an open folder in its documented API; each query goes
// through the whole path.
TamanosEnCarpeta::TamanosEnCarpeta(const std::filesystem::path& carpeta) : carpeta_(carpeta) {}

TamanosEnCarpeta::~TamanosEnCarpeta() = default;

std::optional<std::uint64_t> TamanosEnCarpeta::tam(std::string_view nombre) const {
    if (nombre.empty() || nombre.find_first_of("/\\") != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto ruta = carpeta_ / ruta_desde_texto(nombre);
    const auto estado = std::filesystem::status(ruta, ec);
    if (ec || !std::filesystem::is_regular_file(estado)) return std::nullopt;
    const std::uintmax_t n = std::filesystem::file_size(ruta, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

}  // namespace vk
