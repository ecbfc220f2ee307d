// How the program reaches the window shell in its module: the exported function's name and
// type. `vk_ejecutar_ventana` is `ejecutar_ventana` (ventana.hpp).
#pragma once

#include "base/error.hpp"
#include "frente/contexto.hpp"

namespace vk {

inline constexpr const char* kFuncionVentana = "vk_ejecutar_ventana";
using EjecutarVentana = Resultado<void> (*)(const ContextoAplicacion& contexto);

}  // namespace vk
