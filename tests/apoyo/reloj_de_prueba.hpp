// A clock for tests: `dormir` returns at once, advancing the clock's time by the pause and
// recording it, so a 47.5 s retry schedule is checked in microseconds. Safe from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "plataforma/reloj.hpp"

namespace vk::prueba {

class RelojDePrueba final : public Reloj {
  public:
    Instante ahora() const override {
        std::lock_guard bloqueo(mutex_);
        return ahora_;
    }
    void dormir(Duracion d) const override {
        std::lock_guard bloqueo(mutex_);
        ahora_ += d;
        pausas_.push_back(d);
    }

    // Moves time forward without recording a pause (time that "passes" during a test step).
    void avanzar(Duracion d) {
        std::lock_guard bloqueo(mutex_);
        ahora_ += d;
    }
    // Every pause asked of `dormir`, in order.
    std::vector<Duracion> pausas() const {
        std::lock_guard bloqueo(mutex_);
        return pausas_;
    }

  private:
    mutable std::mutex mutex_;
    mutable Instante ahora_{};
    mutable std::vector<Duracion> pausas_;
};

}  // namespace vk::prueba
