// Progress of an install: the phases, the sink that events go to, and the ticker that reports
// the block phase from the shared byte counter.
//
// The core only knows the sink interface; the application implements it by emitting the
// "avance" event through whatever front is running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "plataforma/reloj.hpp"

namespace vk {

// In this order; the page has a label for each. "verificar" is the check of the files on disk
// that comes before a repair (bytes hashed over bytes to hash); "desinstalar" is the removal of
// an install (files removed over files to remove).
enum class Fase { manifest, binaries, blocks, shortcut, done, verificar, desinstalar };

// "manifest", "binaries", "blocks", "shortcut", "done", "verificar", "desinstalar".
std::string_view nombre_fase(Fase fase);

// Where progress and notices go. Shared by every task of one install run: both operations are
// safe from any thread and never fail.
class Progreso {
  public:
    virtual ~Progreso() = default;
    // `mbps`: recent speed in megabytes (10^6 bytes) per second.
    virtual void avance(Fase fase, std::string_view archivo, std::uint64_t bajado,
                        std::uint64_t total, double mbps) noexcept = 0;
    // A notice for the player.
    virtual void aviso(std::string_view texto) noexcept = 0;
};

// The ticker of the block phase: every 300 ms (a fresh wait each cycle) reads `contador` and
// sends an `avance` of phase `fase` ("blocks" unless told) with it, `total` and the speed over the
// last 8 s (0 for the first event, when no time has passed, or when the counter went down). Ends
// after the event of the cycle in which it finds `parar` set; sends nothing when `parar` is set at
// the start. Runs on the calling thread until then.
void correr_ticker(const std::atomic<bool>& parar, const std::atomic<std::uint64_t>& contador,
                   std::uint64_t total, Progreso& salida, const Reloj& reloj,
                   Fase fase = Fase::blocks);

// A ticker on a thread of its own (or none, when it was started with the flag up). Destroying
// a running one wakes it and waits for it: it sends its last event and ends.
class Ticker {
  public:
    Ticker() = default;
    Ticker(Ticker&&) = default;
    Ticker& operator=(Ticker&&) = delete;
    ~Ticker();

  private:
    friend Resultado<Ticker> iniciar_ticker(const std::atomic<bool>&,
                                            const std::atomic<std::uint64_t>&, std::uint64_t,
                                            Progreso&, const Reloj&, Fase);
    friend void detener_ticker(std::atomic<bool>&, Ticker&);
    void terminar();

    // On the heap: the thread keeps its address while the handle moves.
    std::unique_ptr<Despertador> despertador_;
    std::thread hilo_;
};

// `correr_ticker` on a thread of its own; every argument must outlive it. Stop it with
// `detener_ticker`, which cuts the current wait short: the last event then goes out at once
// instead of up to a cycle later, so a finished phase never waits on its ticker. The flag's
// start check is made here, on the calling thread: once started with the flag down, the ticker
// sends at least its last event, however soon it is stopped (with the flag up, no thread is
// started). Fails only when the system cannot start a thread.
Resultado<Ticker> iniciar_ticker(const std::atomic<bool>& parar,
                                 const std::atomic<std::uint64_t>& contador, std::uint64_t total,
                                 Progreso& salida, const Reloj& reloj, Fase fase = Fase::blocks);

// Sets `parar`, wakes the ticker so that its last event (with the final count) goes out now,
// and waits for it to end.
void detener_ticker(std::atomic<bool>& parar, Ticker& ticker);

}  // namespace vk
