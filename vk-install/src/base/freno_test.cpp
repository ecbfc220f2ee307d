/*
 * Drives Freno through scripted schedules whose instants count from a zero time point, so no clock
 * is read. Each case starts a fresh Freno with its own burst. Each step may set a limit and may
 * take bytes, then checks the wait of the latest turn in milliseconds. Steps that take nothing
 * keep the earlier turn, so a limit changed in mid-wait is checked against the same transfer. A
 * second test checks that the pause flag stays set until it is resumed.
 */
#include "base/freno.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

using std::chrono::milliseconds;

// One step of a schedule, at `t` ms: set the limit, or take `n` bytes (their turn is kept),
// then compare the wait of the latest turn with `espera` ms.
struct Paso {
    int t;
    // Empty leaves the limit as it is; a value of 0 lifts it.
    std::optional<std::uint64_t> limite;
    std::uint64_t n;
    double espera;
};

struct Caso {
    std::string nombre;
    int rafaga_ms;
    std::vector<Paso> pasos;
};

TEST(Freno, ReparteElLimiteEnElTiempo) {
    // In the raising case, 2000 bytes at 1000 B/s wait 2000 ms. By 500 ms, 500 bytes are paid, and
    // the other 1500 at 3000 B/s need 500 ms more. In the burst case, 10 s of quiet at 1000 B/s
    // fills only the 250 ms bucket, so 250 bytes pass at once and the next 250 wait 250 ms.
    const Caso casos[] = {
        {"sin límite nadie espera", 250, {{0, 0, 1'000'000, 0}, {0, {}, 1'000'000, 0}}},
        {"1000 B/s: 500 B esperan medio segundo desde un cubo vacío",
         250,
         {{0, 1000, 0, 0}, {0, {}, 500, 500}, {500, {}, 0, 0}}},
        {"las tandas se suman en un solo horario (cuatro transferencias a la vez)",
         250,
         {{0, 1000, 0, 0},
          {0, {}, 250, 250},
          {0, {}, 250, 500},
          {0, {}, 250, 750},
          {0, {}, 250, 1000}}},
        {"tras un rato quieto, la ráfaga pasa sin esperar y no más",
         250,
         {{0, 1000, 0, 0}, {10'000, {}, 250, 0}, {10'000, {}, 250, 250}}},
        {"una ráfaga de un segundo",
         1000,
         {{0, 1000, 0, 0}, {5'000, {}, 1000, 0}, {5'000, {}, 1000, 1000}}},
        {"subir el límite a mitad de una espera la acorta",
         250,
         {{0, 1000, 0, 0}, {0, {}, 2000, 2000}, {500, 3000, 0, 500}, {1000, {}, 0, 0}}},
        {"bajarlo la alarga",
         250,
         {{0, 4000, 0, 0}, {0, {}, 4000, 1000}, {500, 1000, 0, 2000}, {2500, {}, 0, 0}}},
        {"quitarlo libera a quien espera",
         250,
         {{0, 1000, 0, 0}, {0, {}, 5000, 5000}, {100, 0, 0, 0}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Freno freno{milliseconds(c.rafaga_ms)};
        const Freno::Instante inicio{};
        Freno::Turno turno = 0;
        for (const Paso& p : c.pasos) {
            const Freno::Instante ahora = inicio + milliseconds(p.t);
            if (p.limite) freno.fijar_limite(*p.limite, ahora);
            if (p.n > 0) turno = freno.tomar(p.n, ahora);
            const double ms =
                std::chrono::duration<double, std::milli>(freno.espera(turno, ahora)).count();
            // The tolerance covers rounding, because the bytes paid are kept as a double.
            EXPECT_NEAR(ms, p.espera, 0.01) << "a los " << p.t << " ms";
        }
    }
}

TEST(Freno, LaPausaQuedaHastaReanudar) {
    Freno freno;
    EXPECT_FALSE(freno.pausado());
    freno.pausar();
    // Pausing twice is not counted: one reanudar still clears it.
    freno.pausar();
    EXPECT_TRUE(freno.pausado());
    freno.reanudar();
    EXPECT_FALSE(freno.pausado());
}

}  // namespace
}  // namespace vk
