// Where the folder picker opens (the window's, or the system's in a browser's window): the
// folder named by the path field (UTF-8) when it exists, else its parent when that exists, else
// nowhere in particular (the system's choice).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vk {

std::optional<std::filesystem::path> carpeta_inicial(std::string_view actual);

}  // namespace vk
