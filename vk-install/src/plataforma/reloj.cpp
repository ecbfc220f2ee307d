/*
 * Provides the steady-clock Reloj and the Despertador flag that lets a waiting thread be woken
 * early.
 */
#include "plataforma/reloj.hpp"

#include <thread>

namespace vk {

// The default ignores the Despertador and sleeps the full `d`, so a clock that does not override
// this is never woken early.
void Reloj::esperar(Duracion d, const Despertador&) const {
    dormir(d);
}

void Despertador::despertar() {
    {
        std::lock_guard bloqueo(mutex_);
        // The flag is set under the lock so that a waiter testing it cannot miss the change.
        // Notification happens after the lock is released.
        despierto_ = true;
    }
    cambio_.notify_all();
}

bool Despertador::despierto() const {
    std::lock_guard bloqueo(mutex_);
    return despierto_;
}

void Despertador::esperar_por(Reloj::Duracion d) const {
    std::unique_lock bloqueo(mutex_);
    // The predicate makes this return at once when the flag is already raised, and it absorbs
    // spurious wake-ups.
    cambio_.wait_for(bloqueo, d, [this] { return despierto_; });
}

namespace {

class RelojDelSistema final : public Reloj {
  public:
    Instante ahora() const override { return std::chrono::steady_clock::now(); }
    void dormir(Duracion d) const override { std::this_thread::sleep_for(d); }
    void esperar(Duracion d, const Despertador& despertador) const override {
        despertador.esperar_por(d);
    }
};

}  // namespace

const Reloj& reloj_del_sistema() {
    // A function-local static is constructed once, even with concurrent first calls.
    static const RelojDelSistema reloj;
    return reloj;
}

}  // namespace vk
