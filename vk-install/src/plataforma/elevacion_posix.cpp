/*
 * POSIX side of the elevation check, which always answers not elevated.
 */
#include "plataforma/elevacion.hpp"

namespace vk {

bool proceso_elevado() {
    return false;
}

}  // namespace vk
