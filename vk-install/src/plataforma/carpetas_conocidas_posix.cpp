#include "plataforma/carpetas_conocidas.hpp"

namespace vk {

// The desktop of a Linux session is the desktop environment's affair; the program's own rule
// (USERPROFILE/Desktop) stands.
std::optional<std::filesystem::path> escritorio_del_sistema() {
    return std::nullopt;
}

std::optional<std::filesystem::path> perfil_del_sistema() {
    return std::nullopt;
}

}  // namespace vk
