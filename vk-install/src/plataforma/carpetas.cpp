#include "plataforma/carpetas.hpp"

#include <fmt/format.h>

#include "plataforma/rutas.hpp"

namespace vk {

Error error_de_enlace(const std::filesystem::path& carpeta) {
    return Error(fmt::format("{}: es un enlace; el instalador no escribe ni borra a través de enlaces",
                             texto_de_ruta(carpeta)))
        .marcar_permanente();
}

}  // namespace vk
