// Paths and text: the program's text is UTF-8 everywhere, and a path is built from it, or
// written back into it, without the system's code page in between.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vk {

// UTF-8 text as a path, and a path as UTF-8 text.
std::filesystem::path ruta_desde_texto(std::string_view utf8);
std::string texto_de_ruta(const std::filesystem::path& ruta);

}  // namespace vk
