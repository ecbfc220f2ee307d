// Start-up: what every run of the program does before any front starts.
#pragma once

#include "base/error.hpp"

namespace vk {

// Fills in the default download origins: each of VK_DEPOT_BASE, VK_LIGERO_BASE and
// VK_BLOQUES_BASE, in that order, that is absent or not valid Unicode is set to its built-in
// default. A variable present with a valid value, even an empty one, is left alone.
Resultado<void> rellenar_origenes_por_defecto();

}  // namespace vk
