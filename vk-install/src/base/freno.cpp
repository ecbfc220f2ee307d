/*
 * Paces byte traffic under one mutex: tomar adds n to a running total and returns it as the turn,
 * espera tells how long until credit earned at limite_ bytes per second reaches that turn, and
 * acreditar adds credit for elapsed time, capped one rafaga_ ahead of what was taken. A limit of
 * zero means unlimited: credit is kept equal to what was taken.
 */
#include "base/freno.hpp"

#include <algorithm>

namespace vk {

void Freno::acreditar(Instante ahora) {
    if (!iniciado_) {
        // An empty bucket at the start: it fills from here.
        iniciado_ = true;
        ultimo_ = ahora;
        pagado_ = static_cast<double>(tomado_);
        return;
    }
    // A clock that has not moved forward adds no credit.
    if (ahora <= ultimo_) return;
    const double segundos = std::chrono::duration<double>(ahora - ultimo_).count();
    ultimo_ = ahora;
    if (limite_ == 0) {
        pagado_ = static_cast<double>(tomado_);
        return;
    }
    const double tope =
        static_cast<double>(tomado_) +
        static_cast<double>(limite_) * std::chrono::duration<double>(rafaga_).count();
    pagado_ = std::min(pagado_ + static_cast<double>(limite_) * segundos, tope);
}

void Freno::fijar_limite(std::uint64_t bytes_por_segundo, Instante ahora) {
    std::lock_guard bloqueo(mutex_);
    // What the old limit allowed up to now stays allowed; the new one counts from now.
    acreditar(ahora);
    limite_ = bytes_por_segundo;
    if (limite_ == 0) pagado_ = static_cast<double>(tomado_);
}

std::uint64_t Freno::limite() const {
    std::lock_guard bloqueo(mutex_);
    return limite_;
}

Freno::Turno Freno::tomar(std::uint64_t n, Instante ahora) {
    std::lock_guard bloqueo(mutex_);
    acreditar(ahora);
    tomado_ += n;
    if (limite_ == 0) pagado_ = static_cast<double>(tomado_);
    return tomado_;
}

Freno::Duracion Freno::espera(Turno turno, Instante ahora) {
    std::lock_guard bloqueo(mutex_);
    acreditar(ahora);
    const double falta = static_cast<double>(turno) - pagado_;
    if (limite_ == 0 || falta <= 0) return Duracion::zero();
    // Example: 1000 bytes short at 500 bytes per second gives 2 s; the floor of 1 ns keeps a
    // positive shortfall from waiting zero.
    const auto nanos = falta / static_cast<double>(limite_) * 1e9;
    return std::max(Duracion(static_cast<Duracion::rep>(nanos)), Duracion(1));
}

}  // namespace vk
