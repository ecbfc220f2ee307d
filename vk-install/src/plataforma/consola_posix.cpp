#include "plataforma/consola.hpp"

namespace vk {

// POSIX streams carry bytes as they are written.
void preparar_flujos_estandar() {}

}  // namespace vk
