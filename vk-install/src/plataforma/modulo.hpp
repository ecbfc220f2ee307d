// Shared modules loaded while the program runs: the window shell lives in one, so that the
// fronts that do not show a window start without loading its libraries.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace vk {

// The running program's file, and the folder that holds it.
Resultado<std::filesystem::path> ruta_del_programa();
Resultado<std::filesystem::path> carpeta_del_programa();

// Loads the module at `ruta`, resolving every symbol it needs at once, and returns the address
// of its exported function `nombre`. The module stays loaded until the process ends. Fails with
// the system's text when the module cannot be loaded or does not export `nombre`.
Resultado<void*> funcion_de_modulo(const std::filesystem::path& ruta, const char* nombre);

}  // namespace vk
