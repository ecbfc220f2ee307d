/*
 * Keeps the download limit and the pause for installs behind one mutex. A limit set in this
 * process wins over the environment and the remembered choice. The hold is adjusted live only
 * while a clock is registered, that is, between `empezar` and `terminar`.
 */
#include "comandos/control.hpp"

#include "comandos/escritorio.hpp"
#include "lib/configuracion.hpp"

namespace vk {

std::uint64_t ControlDeInstalacion::limite() const {
    {
        std::lock_guard bloqueo(mutex_);
        if (fijado_) return *fijado_;
    }
    if (auto entorno = limite_de_entorno()) return *entorno;
    return limite_recordado().value_or(0);
}

void ControlDeInstalacion::fijar_limite(std::uint64_t bytes_por_segundo) {
    std::lock_guard bloqueo(mutex_);
    fijado_ = bytes_por_segundo;
    // With no run active the value is only stored; the next `empezar` applies it.
    if (reloj_ != nullptr) freno_.fijar_limite(bytes_por_segundo, reloj_->ahora());
}

bool ControlDeInstalacion::pausar() {
    std::lock_guard bloqueo(mutex_);
    if (reloj_ == nullptr) return false;
    freno_.pausar();
    return true;
}

Freno& ControlDeInstalacion::empezar(const Reloj& reloj) {
    // `limite()` takes the mutex itself, so it is read before the lock here; std::mutex cannot be
    // locked twice by one thread.
    const std::uint64_t bytes_por_segundo = limite();
    std::lock_guard bloqueo(mutex_);
    reloj_ = &reloj;
    // This clears a pause left over from an earlier run, so each run starts unpaused.
    freno_.reanudar();
    freno_.fijar_limite(bytes_por_segundo, reloj.ahora());
    return freno_;
}

void ControlDeInstalacion::terminar() {
    std::lock_guard bloqueo(mutex_);
    reloj_ = nullptr;
}

}  // namespace vk
