#include "lib/progreso.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/reloj_de_prueba.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;

using prueba::EventoDePrueba;
using prueba::ProgresoDePrueba;

TEST(Progreso, NombresDeLasFases) {
    EXPECT_EQ(nombre_fase(Fase::manifest), "manifest");
    EXPECT_EQ(nombre_fase(Fase::binaries), "binaries");
    EXPECT_EQ(nombre_fase(Fase::blocks), "blocks");
    EXPECT_EQ(nombre_fase(Fase::shortcut), "shortcut");
    EXPECT_EQ(nombre_fase(Fase::done), "done");
    EXPECT_EQ(nombre_fase(Fase::verificar), "verificar");
}

TEST(Ticker, ArrancadoYaParadoNoEnviaNada) {
    prueba::RelojDePrueba reloj;
    ProgresoDePrueba salida;
    std::atomic<bool> parar{true};
    std::atomic<std::uint64_t> contador{5};
    correr_ticker(parar, contador, 10, salida, reloj);
    EXPECT_TRUE(salida.eventos().empty());
    EXPECT_TRUE(reloj.pausas().empty());
}

TEST(Ticker, VelocidadSobreLosUltimosOchoSegundos) {
    prueba::RelojDePrueba reloj;
    ProgresoDePrueba salida;
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> contador{0};
    // 3 MB per 300 ms cycle (10 MB/s) for the first 10 events, then nothing for 10 s, then
    // one cycle in which the counter goes down (a retried transfer gave bytes back).
    salida.al_avance = [&](std::size_t n) {
        if (n <= 10) contador += 3'000'000;
        if (n == 45) {
            contador -= 1'000'000;
            parar = true;  // the next cycle is the last, and carries the final count
        }
    };
    correr_ticker(parar, contador, 123, salida, reloj);

    const auto ev = salida.eventos();
    ASSERT_EQ(ev.size(), 46u);
    for (const EventoDePrueba& e : ev) {
        EXPECT_EQ(e.fase, "blocks");
        EXPECT_EQ(e.archivo, "");
        EXPECT_EQ(e.total, 123u);
    }
    EXPECT_EQ(reloj.pausas(), std::vector<Reloj::Duracion>(46, 300ms));
    EXPECT_EQ(ev[0].bajado, 0u);
    EXPECT_EQ(ev[0].mbps, 0.0);  // a single sample
    EXPECT_EQ(ev[1].bajado, 3'000'000u);
    EXPECT_DOUBLE_EQ(ev[1].mbps, 10.0);
    EXPECT_DOUBLE_EQ(ev[10].mbps, 10.0);  // 30 MB over 3 s
    // The counter stops at 30 MB from the 11th event on. Samples stay while not more than
    // 8 s old, so the 10th event's sample (27 MB) leaves the window at the 37th event.
    EXPECT_EQ(ev[11].bajado, 30'000'000u);
    EXPECT_GT(ev[35].mbps, 0.0);
    EXPECT_EQ(ev[36].mbps, 0.0);
    EXPECT_EQ(ev[44].mbps, 0.0);
    // Going down reports 0, never a negative speed.
    EXPECT_EQ(ev[45].bajado, 29'000'000u);
    EXPECT_EQ(ev[45].mbps, 0.0);
}

// Sets the stop flag during its n-th pause, as the pipeline would while the ticker sleeps.
class RelojQueDetiene final : public Reloj {
  public:
    RelojQueDetiene(std::atomic<bool>& parar, int en) : parar_(parar), en_(en) {}
    Instante ahora() const override { return base_.ahora(); }
    void dormir(Duracion d) const override {
        base_.dormir(d);
        if (++pausas_ == en_) parar_ = true;
    }

  private:
    prueba::RelojDePrueba base_;
    std::atomic<bool>& parar_;
    int en_;
    mutable int pausas_ = 0;
};

TEST(Ticker, UnUltimoEventoTrasLaBandera) {
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> contador{0};
    RelojQueDetiene reloj(parar, 3);
    ProgresoDePrueba salida;
    salida.al_avance = [&](std::size_t) { contador += 100; };
    correr_ticker(parar, contador, 1000, salida, reloj);
    const auto ev = salida.eventos();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev.back().bajado, 200u);  // the counter as it was after the flag was set
}

TEST(Ticker, EnSuPropioHilo) {
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> contador{77};
    ProgresoDePrueba salida;
    {
        auto ticker = iniciar_ticker(parar, contador, 100, salida, reloj_del_sistema());
        ASSERT_TRUE(ticker);
        while (salida.eventos().empty())
            std::this_thread::sleep_for(10ms);
    }  // the handle going away ends it, with one last event
    EXPECT_GE(salida.eventos().size(), 2u);
    for (const EventoDePrueba& e : salida.eventos()) {
        EXPECT_EQ(e.bajado, 77u);
        EXPECT_EQ(e.total, 100u);
    }
}

// A phase that ends before the system has run its ticker's thread still gets its last event.
TEST(Ticker, ParadoAntesDeQueSuHiloCorraMandaSuUltimoEvento) {
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> parar{false};
        std::atomic<std::uint64_t> contador{0};
        ProgresoDePrueba salida;
        auto ticker = iniciar_ticker(parar, contador, 100, salida, reloj_del_sistema());
        ASSERT_TRUE(ticker);
        contador = 100;
        detener_ticker(parar, *ticker);
        const auto ev = salida.eventos();
        ASSERT_EQ(ev.size(), 1u) << "vuelta " << i;
        EXPECT_EQ(ev[0].bajado, 100u);
    }
}

// A clock whose waits never end on their own: only a wake-up ends them.
class RelojDetenido final : public Reloj {
  public:
    Instante ahora() const override { return {}; }
    void dormir(Duracion) const override { ADD_FAILURE() << "the ticker must wait to be woken"; }
    void esperar(Duracion, const Despertador& despertador) const override {
        ++esperando;
        despertador.esperar_por(24h);
    }
    mutable std::atomic<int> esperando{0};
};

TEST(Ticker, DetenerloLoDespiertaYSuUltimoEventoSaleAlMomento) {
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> contador{77};
    ProgresoDePrueba salida;
    RelojDetenido reloj;
    auto ticker = iniciar_ticker(parar, contador, 100, salida, reloj);
    ASSERT_TRUE(ticker);
    while (reloj.esperando == 0)  // the ticker is in its first wait
        std::this_thread::sleep_for(1ms);
    contador = 99;                   // the last bytes, counted before the phase ends
    detener_ticker(parar, *ticker);  // would wait forever if the stop did not cut the wait short
    const auto ev = salida.eventos();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].bajado, 99u);
    EXPECT_EQ(ev[0].total, 100u);
}

}  // namespace
}  // namespace vk
