// Time and sleeping come in through this interface so that schedules (retry pauses, the
// progress ticker, the drip window) can be checked in tests without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vk {

class Despertador;

class Reloj {
  public:
    using Instante = std::chrono::steady_clock::time_point;
    using Duracion = std::chrono::nanoseconds;

    virtual ~Reloj() = default;
    virtual Instante ahora() const = 0;
    // Blocks the calling thread for `d` (a test clock may only advance its time).
    virtual void dormir(Duracion d) const = 0;
    // The same, but returns as soon as `despertador` is raised (at once when it already was).
    // A test clock may keep `dormir`'s behaviour.
    virtual void esperar(Duracion d, const Despertador& despertador) const;
};

// Wakes a thread waiting in `Reloj::esperar`. Once raised it stays raised. Safe from any
// thread. (A plain mutex and condition variable: the standard stop token's wake-up can hang
// with the Windows toolchain's library.)
class Despertador {
  public:
    void despertar();
    bool despierto() const;
    // Blocks for up to `d` of real time; returns early once raised.
    void esperar_por(Reloj::Duracion d) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cambio_;
    bool despierto_ = false;
};

// The real steady clock; stateless, safe from any thread.
const Reloj& reloj_del_sistema();

}  // namespace vk
