// A test shim loaded with LD_PRELOAD into the installer: it kills the process with SIGKILL
// just before the Nth rename onto a block file (a name ending in ".vkb"), N taken from
// VK_PRUEBA_MATAR_EN_RENOMBRE. With N the number of blocks the process dies after the last
// block's bytes are all in its partial file, verified and flushed, but before the file takes
// its final name: the moment a crash leaves a complete partial file behind.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> renombrados{0};

bool es_bloque(const char* ruta) {
    const std::size_t n = std::strlen(ruta);
    return n > 4 && std::strcmp(ruta + n - 4, ".vkb") == 0;
}

}  // namespace

extern "C" int rename(const char* desde, const char* hacia) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (const char* n = std::getenv("VK_PRUEBA_MATAR_EN_RENOMBRE"); n && es_bloque(hacia)) {
        if (renombrados.fetch_add(1) + 1 == std::atol(n)) ::kill(::getpid(), SIGKILL);
    }
    return real(desde, hacia);
}
