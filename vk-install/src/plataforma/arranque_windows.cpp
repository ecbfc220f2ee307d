#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/arranque.hpp"

namespace vk {

// Windows has no SIGPIPE (a write to a closed pipe returns an error), and a missing standard
// handle is a null HANDLE that no later file takes. What it has is a search for libraries that
// begins in the program's own folder: a player runs the installer from Downloads, where any
// web page may have left a "bcrypt.dll". From here on every library loaded by name (and the
// delay-loaded imports of the program, which are all those outside the system's KnownDLLs)
// comes from the system folder only.
void preparar_proceso() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace vk
