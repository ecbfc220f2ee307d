// A progress sink for tests: keeps every event and notice in arrival order. Safe from any
// thread.
//
//   ProgresoDePrueba p;
//   instalar(repo, plan, p, s.servicios());
//   EXPECT_EQ(p.fases(), (std::vector<std::string>{"binaries", "blocks", "done"}));
//
// `al_avance`, when set, runs after each event is stored with the number of events so far: a
// test moves a counter on or sets a stop flag there, as the downloads and the pipeline would
// between two cycles of the ticker.
//
// Under the test clock the block phase's ticker does not wait between cycles; the sink holds
// each "blocks" and "verificar" event for a millisecond of real time so the ticker does not spin
// while the downloads run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/progreso.hpp"

namespace vk::prueba {

struct EventoDePrueba {
    std::string fase;  // a phase name, or "aviso"
    std::string archivo;
    std::uint64_t bajado = 0;
    std::uint64_t total = 0;
    double mbps = 0.0;
    std::string aviso;  // the notice's text
};

class ProgresoDePrueba final : public Progreso {
  public:
    void avance(Fase fase, std::string_view archivo, std::uint64_t bajado, std::uint64_t total,
                double mbps) noexcept override {
        if (fase == Fase::blocks || fase == Fase::verificar)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::size_t n;
        {
            std::lock_guard bloqueo(mutex_);
            eventos_.push_back(
                {std::string(nombre_fase(fase)), std::string(archivo), bajado, total, mbps, {}});
            n = eventos_.size();
        }
        if (al_avance) al_avance(n);
    }
    void aviso(std::string_view texto) noexcept override {
        std::lock_guard bloqueo(mutex_);
        eventos_.push_back({"aviso", {}, 0, 0, 0.0, std::string(texto)});
    }

    std::vector<EventoDePrueba> eventos() const {
        std::lock_guard bloqueo(mutex_);
        return eventos_;
    }
    // The "fase" of every event in order, a run of "blocks" or "verificar" events written once.
    std::vector<std::string> fases() const {
        std::vector<std::string> salida;
        for (const EventoDePrueba& e : eventos()) {
            if ((e.fase == "blocks" || e.fase == "verificar") && !salida.empty() &&
                salida.back() == e.fase) {
                continue;
            }
            salida.push_back(e.fase);
        }
        return salida;
    }
    // The notices' texts in order.
    std::vector<std::string> avisos() const {
        std::vector<std::string> salida;
        for (const EventoDePrueba& e : eventos()) {
            if (e.fase == "aviso") salida.push_back(e.aviso);
        }
        return salida;
    }

    std::function<void(std::size_t)> al_avance;

  private:
    mutable std::mutex mutex_;
    std::vector<EventoDePrueba> eventos_;
};

}  // namespace vk::prueba
