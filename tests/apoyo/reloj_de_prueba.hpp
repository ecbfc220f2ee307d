// A clock for tests: `dormir` returns at once, advancing the clock's time by the pause and
// recording it, so a 47.5 s retry schedule is checked in microseconds. Safe from any thread.
//
// `esperar` (the progress ticker's wait) does the same by default, for tests of the ticker's
// schedule. With `Espera::real` it waits in real time, up to the pause, for its wake-up and
// leaves the clock alone: the ticker of an install under test then ticks at its own pace
// instead of spinning through the test, and its phase's end still stops it at once.
#pragma once

#include <mutex>
#include <vector>

#include "plataforma/reloj.hpp"

namespace vk::prueba {

class RelojDePrueba final : public Reloj {
  public:
    enum class Espera { instantanea, real };
    explicit RelojDePrueba(Espera espera = Espera::instantanea) : espera_(espera) {}

    Instante ahora() const override {
        std::lock_guard bloqueo(mutex_);
        return ahora_;
    }
    void dormir(Duracion d) const override {
        std::lock_guard bloqueo(mutex_);
        ahora_ += d;
        pausas_.push_back(d);
    }
    void esperar(Duracion d, const Despertador& despertador) const override {
        if (espera_ == Espera::real) {
            despertador.esperar_por(d);
        } else {
            dormir(d);
        }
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
    const Espera espera_;
    mutable std::mutex mutex_;
    mutable Instante ahora_{};
    mutable std::vector<Duracion> pausas_;
};

}  // namespace vk::prueba
