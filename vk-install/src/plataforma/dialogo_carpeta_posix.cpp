/*
 * With no system folder picker on POSIX, every call answers as a cancel.
 */
#include "plataforma/dialogo_carpeta.hpp"

namespace vk {

std::optional<std::string> elegir_carpeta_del_sistema(const std::optional<std::filesystem::path>&,
                                                       std::uintptr_t) {
    return std::nullopt;
}

}  // namespace vk
