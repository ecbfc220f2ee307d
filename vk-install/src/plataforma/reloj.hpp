// Time and sleeping come in through this interface so that schedules (retry pauses, the
// progress ticker, the drip window) can be checked in tests without waiting.
#pragma once

#include <chrono>
#include <stop_token>

namespace vk {

class Reloj {
public:
    using Instante = std::chrono::steady_clock::time_point;
    using Duracion = std::chrono::nanoseconds;

    virtual ~Reloj() = default;
    virtual Instante ahora() const = 0;
    // Blocks the calling thread for `d` (a test clock may only advance its time).
    virtual void dormir(Duracion d) const = 0;
    // The same, but returns as soon as `parada` is asked to stop (at once when it already
    // was). A test clock may keep `dormir`'s behaviour.
    virtual void esperar(Duracion d, std::stop_token parada) const {
        (void)parada;
        dormir(d);
    }
};

// The real steady clock; stateless, safe from any thread.
const Reloj& reloj_del_sistema();

}  // namespace vk
