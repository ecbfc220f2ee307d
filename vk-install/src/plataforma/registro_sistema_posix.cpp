/*
 * With no registry, every read answers nullopt, whatever the branch, key or value.
 */
#include "plataforma/registro_sistema.hpp"

namespace vk {

std::optional<std::string> leer_registro(RamaRegistro, std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace vk
