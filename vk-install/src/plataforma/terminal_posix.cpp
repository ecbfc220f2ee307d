/*
 * Implements the console queries and the interrupt hook for POSIX. The terminal checks go to the
 * standard output or error descriptor. `al_interrumpir` blocks SIGINT, SIGTERM and SIGHUP in the
 * calling thread and starts a detached thread that waits for them with sigwait. Threads created
 * later inherit that blocked mask, which is why the hook must be set before they start.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "plataforma/terminal.hpp"

namespace vk {
namespace {

int descriptor(Flujo flujo) {
    return flujo == Flujo::salida ? STDOUT_FILENO : STDERR_FILENO;
}

struct Espera {
    std::function<void()> accion;
};

sigset_t senales_de_parada() {
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGINT);
    sigaddset(&senales, SIGTERM);
    sigaddset(&senales, SIGHUP);
    return senales;
}

// The signals stay blocked in every thread; this one takes them with sigwait, so the action
// runs as ordinary code (locks, formatted output) rather than inside a signal handler.
void* esperar_parada(void* dato) {
    // The thread owns the Espera allocated by `al_interrumpir`, and the unique_ptr frees it.
    const std::unique_ptr<Espera> espera(static_cast<Espera*>(dato));
    const sigset_t senales = senales_de_parada();
    int senal = 0;
    // Only the first signal received runs the action. If sigwait fails, the action is skipped.
    if (sigwait(&senales, &senal) == 0) espera->accion();
    for (;;) {
        sigwait(&senales, &senal);  // ignored from now on
    }
    return nullptr;
}

}  // namespace

bool es_terminal(Flujo flujo) {
    return ::isatty(descriptor(flujo)) == 1;
}

std::optional<int> columnas_terminal(Flujo flujo) {
    winsize tam{};
    // A width of zero counts as no answer, the same as a failed ioctl.
    if (::ioctl(descriptor(flujo), TIOCGWINSZ, &tam) != 0 || tam.ws_col == 0) return std::nullopt;
    return static_cast<int>(tam.ws_col);
}

Resultado<void> al_interrumpir(std::function<void()> accion) {
    const sigset_t senales = senales_de_parada();
    if (int e = pthread_sigmask(SIG_BLOCK, &senales, nullptr); e != 0) {
        return fallo(error_del_sistema(std::error_code(e, std::generic_category())));
    }
    pthread_t hilo{};
    auto* espera = new Espera{std::move(accion)};
    // If the thread cannot start, the Espera is freed here and the signals are unblocked again, so
    // Ctrl-C keeps its default effect.
    if (int e = pthread_create(&hilo, nullptr, esperar_parada, espera); e != 0) {
        delete espera;
        pthread_sigmask(SIG_UNBLOCK, &senales, nullptr);
        return fallo(error_del_sistema(std::error_code(e, std::generic_category())));
    }
    // No one joins the waiter, so it is detached.
    pthread_detach(hilo);
    return {};
}

}  // namespace vk
