/*
 * Blocks SIGINT and SIGTERM in the calling thread, so that threads created later inherit the mask,
 * and later takes them with sigwait instead of letting them end the process.
 */
#include <pthread.h>
#include <signal.h>

#include <system_error>

#include "plataforma/parada.hpp"

namespace vk {
namespace {

sigset_t senales_de_parada() {
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGINT);
    sigaddset(&senales, SIGTERM);
    return senales;
}

}  // namespace

Resultado<void> tomar_peticiones_de_parada() {
    const sigset_t senales = senales_de_parada();
    if (int e = pthread_sigmask(SIG_BLOCK, &senales, nullptr); e != 0) {
        return fallo(error_del_sistema(std::error_code(e, std::generic_category())));
    }
    return {};
}

void esperar_peticion_de_parada() {
    const sigset_t senales = senales_de_parada();
    int senal = 0;
    // sigwait returns nonzero only on failure, so the loop repeats until a signal is taken.
    while (sigwait(&senales, &senal) != 0) {
    }
}

}  // namespace vk
