#include <fcntl.h>
#include <unistd.h>

#include "plataforma/consola.hpp"

namespace vk {

// POSIX streams carry bytes as they are written.
void preparar_flujos_estandar() {}

bool hay_flujo_estandar(FlujoEstandar flujo) {
    return ::fcntl(flujo == FlujoEstandar::salida ? STDOUT_FILENO : STDERR_FILENO, F_GETFD) != -1;
}

}  // namespace vk
