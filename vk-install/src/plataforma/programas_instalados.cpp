/*
 * Builds the path of one entry under the Uninstall key, with the entry's name appended last.
 */
#include "plataforma/programas_instalados.hpp"

#include <fmt/format.h>

namespace vk {

std::string clave_de_programa(std::string_view clave) {
    return fmt::format("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", clave);
}

}  // namespace vk
