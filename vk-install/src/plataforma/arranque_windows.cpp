#include "plataforma/arranque.hpp"

namespace vk {

// Windows has no SIGPIPE (a write to a closed pipe returns an error), and a missing standard
// handle is a null HANDLE that no later file takes: nothing to do.
void preparar_proceso() {}

}  // namespace vk
