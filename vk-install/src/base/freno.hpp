// The hold that every download of one install obeys: one speed limit shared by all its
// transfers (a token bucket over the bytes of blocks and binaries, not one per connection) and
// a pause request.
//
// A transfer that has just received `n` bytes takes a turn with `tomar` and holds its
// connection back until `espera` for that turn is zero, asking again in short slices: a limit
// changed meanwhile (raised, lowered or lifted) is obeyed at the next slice, and a pause is
// seen there too. Time comes in as instants, so a test drives the schedule without a clock.
// Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace vk {

class Freno {
  public:
    using Instante = std::chrono::steady_clock::time_point;
    using Duracion = std::chrono::nanoseconds;
    // The place of a transfer's bytes in the shared schedule.
    using Turno = std::uint64_t;

    // The bucket holds `rafaga` worth of the limit: after a quiet spell the transfers may run
    // ahead of the limit by that much, never more.
    static constexpr Duracion kRafaga = std::chrono::milliseconds(250);

    explicit Freno(Duracion rafaga = kRafaga) : rafaga_(rafaga) {}

    // Bytes per second for every transfer together; 0 lifts the limit (every hold ends).
    void fijar_limite(std::uint64_t bytes_por_segundo, Instante ahora);
    std::uint64_t limite() const;

    // Counts `n` bytes just received and returns their turn.
    Turno tomar(std::uint64_t n, Instante ahora);
    // How long the transfer holding `turno` must still wait: zero once the limit has paid for
    // every byte up to its turn, or when there is no limit.
    Duracion espera(Turno turno, Instante ahora);

    // A pause stays until `reanudar`; the transfers see it at their next check and stop.
    void pausar() { pausado_.store(true); }
    void reanudar() { pausado_.store(false); }
    bool pausado() const { return pausado_.load(); }

  private:
    // Credits the limit's bytes for the time since the last call, up to one burst ahead of
    // what was taken. Called with the lock held.
    void acreditar(Instante ahora);

    const Duracion rafaga_;
    mutable std::mutex mutex_;
    std::uint64_t limite_ = 0;
    std::uint64_t tomado_ = 0;  // bytes counted since the start
    double pagado_ = 0;         // bytes the limit has allowed so far
    Instante ultimo_{};
    bool iniciado_ = false;
    std::atomic<bool> pausado_{false};
};

}  // namespace vk
