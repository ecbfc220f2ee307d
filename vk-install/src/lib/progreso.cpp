#include "lib/progreso.hpp"

#include <chrono>
#include <deque>
#include <system_error>
#include <utility>

namespace vk {
namespace {

constexpr Reloj::Duracion kCiclo = std::chrono::milliseconds(300);
constexpr Reloj::Duracion kVentanaVelocidad = std::chrono::seconds(8);

}  // namespace

std::string_view nombre_fase(Fase fase) {
    switch (fase) {
        case Fase::manifest:
            return "manifest";
        case Fase::binaries:
            return "binaries";
        case Fase::blocks:
            return "blocks";
        case Fase::shortcut:
            return "shortcut";
        case Fase::done:
            return "done";
        case Fase::verificar:
            return "verificar";
        case Fase::desinstalar:
            return "desinstalar";
    }
    return "";
}

namespace {

// The ticker's cycles, once it has found the flag down at its start.
void ciclos(const std::atomic<bool>& parar, const std::atomic<std::uint64_t>& contador,
            std::uint64_t total, Progreso& salida, const Reloj& reloj, Fase fase,
            const Despertador& despertador) {
    // (instant, counter) pairs of the last 8 s: about 27 of them.
    std::deque<std::pair<Reloj::Instante, std::uint64_t>> muestras;
    while (true) {
        reloj.esperar(kCiclo, despertador);
        // The flag is read before the counter: the flag is raised after the last byte is
        // counted, so the event sent on seeing it carries the final count. A wake-up without
        // the flag (the handle going away) ends the ticker too.
        const bool ultimo = parar.load() || despertador.despierto();
        const std::uint64_t bajado = contador.load();
        const Reloj::Instante ahora = reloj.ahora();
        muestras.emplace_back(ahora, bajado);
        while (muestras.size() >= 2 && ahora - muestras.front().first > kVentanaVelocidad) {
            muestras.pop_front();
        }

        double mbps = 0.0;
        const auto [desde, base] = muestras.front();
        const std::chrono::duration<double> transcurrido = ahora - desde;
        if (transcurrido.count() > 0 && bajado > base) {
            mbps = static_cast<double>(bajado - base) / transcurrido.count() / 1e6;
        }
        salida.avance(fase, "", bajado, total, mbps);

        if (ultimo) return;
    }
}

}  // namespace

void correr_ticker(const std::atomic<bool>& parar, const std::atomic<std::uint64_t>& contador,
                   std::uint64_t total, Progreso& salida, const Reloj& reloj, Fase fase) {
    if (parar.load()) return;
    const Despertador nunca;
    ciclos(parar, contador, total, salida, reloj, fase, nunca);
}

Resultado<Ticker> iniciar_ticker(const std::atomic<bool>& parar,
                                 const std::atomic<std::uint64_t>& contador, std::uint64_t total,
                                 Progreso& salida, const Reloj& reloj, Fase fase) {
    // The flag is looked at here, not when the new thread gets to run: a phase that ends
    // before the system schedules its ticker still gets its last event.
    Ticker ticker;
    if (parar.load()) return ticker;
    try {
        ticker.despertador_ = std::make_unique<Despertador>();
        ticker.hilo_ = std::thread(
            [&parar, &contador, total, &salida, &reloj, fase, &despertador = *ticker.despertador_] {
                ciclos(parar, contador, total, salida, reloj, fase, despertador);
            });
    } catch (const std::system_error& e) {
        return fallo(error_del_sistema(e.code()).con_contexto("iniciar el informe de progreso"));
    }
    return ticker;
}

void Ticker::terminar() {
    if (!hilo_.joinable()) return;
    despertador_->despertar();
    hilo_.join();
}

Ticker::~Ticker() {
    terminar();
}

void detener_ticker(std::atomic<bool>& parar, Ticker& ticker) {
    // The flag first: the ticker, woken, must find it set.
    parar.store(true);
    ticker.terminar();
}

}  // namespace vk
