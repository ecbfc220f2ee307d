// The schedule of the browser window's end, on the test clock: each case is a timeline of
// what the launcher would see, and the time (and result) at which the wait returns.
#include "navegador/fin_de_ventana.hpp"

#include <gtest/gtest.h>

#include "apoyo/reloj_de_prueba.hpp"

namespace vk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each case runs the wait against a timeline of elapsed time and checks when it returns and with
// which result, using the default plazos: 100 ms steps, 5 s gracia, 60 s primera_conexion.
TEST(FinDeVentana, TerminaAlPedirloOCincoSegundosSinFlujoYFallaSiNuncaConecta) {
    using Linea = std::function<EstadoVentana(Reloj::Duracion)>;
    struct Caso {
        const char* que;
        Linea linea;
        Reloj::Duracion fin;
        std::optional<std::string> error;
    } casos[] = {
        {"cerrar pedido por la página",
         [](auto t) { return EstadoVentana{.cierre_pedido = t >= seconds(12), .flujos = 1}; },
         seconds(12), std::nullopt},
        {"el jugador cierra la ventana a los 30 s: cinco segundos después",
         [](auto t) {
             // Stream from 2 s to 30 s; the wait returns at 35 s, gracia after the first look with
             // no stream.
             return EstadoVentana{.flujos = t >= seconds(2) && t < seconds(30) ? 1u : 0u,
                                  .navegador_vivo = t < seconds(30)};
         },
         seconds(35), std::nullopt},
        {"una recarga que cierra el flujo 3 s no termina nada",
         [](auto t) {
             // A 3 s gap is shorter than the 5 s gracia, so the wait goes on until the close
             // request at 40 s.
             const bool recargando = t >= seconds(10) && t < seconds(13);
             return EstadoVentana{.cierre_pedido = t >= seconds(40),
                                  .flujos = t >= seconds(1) && !recargando ? 1u : 0u};
         },
         seconds(40), std::nullopt},
        {"el navegador que pasó la página a otro proceso y terminó sigue valiendo",
         [](auto t) {
             // The browser ends at 1 s, before any stream; the stream at 3 s comes within gracia
             // of that, so the end at 25 s is the normal one, 5 s after the stream closed at 20 s.
             return EstadoVentana{.flujos = t >= seconds(3) && t < seconds(20) ? 1u : 0u,
                                  .navegador_vivo = t < seconds(1)};
         },
         seconds(25), std::nullopt},
        {"el navegador termina sin abrir la página",
         [](auto t) { return EstadoVentana{.navegador_vivo = t < seconds(4)}; }, seconds(9),
         "el navegador terminó sin abrir la página"},
        {"el navegador sigue pero la página no llega", [](auto) { return EstadoVentana{}; },
         seconds(60), "el navegador no abrió la página en 60 s"},
        {"un flujo que se abre justo a tiempo",
         [](auto t) {
             // The stream opens at 59.9 s, one step before primera_conexion, so the connection
             // wins and the wait ends at the close request at 70 s.
             return EstadoVentana{.cierre_pedido = t >= seconds(70),
                                  .flujos = t >= milliseconds(59'900) ? 1u : 0u};
         },
         seconds(70), std::nullopt},
    };
    for (const Caso& c : casos) {
        prueba::RelojDePrueba reloj;
        // Moved off the clock's zero, so every timeline is measured from `inicio`.
        reloj.avanzar(seconds(1000));
        const Reloj::Instante inicio = reloj.ahora();
        // The timeline is asked with the time since `inicio`, read on the same clock the wait
        // sleeps on.
        auto r = esperar_fin_de_ventana(reloj, [&] { return c.linea(reloj.ahora() - inicio); });
        EXPECT_EQ(reloj.ahora() - inicio, c.fin) << c.que;
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.que;
            EXPECT_EQ(fmt::format("{:#}", r.error()), *c.error) << c.que;
        } else {
            EXPECT_TRUE(r.has_value()) << c.que << ": " << fmt::format("{:#}", r.error());
        }
        // Only steps of `paso`: the wait never sleeps longer than one look.
        for (auto p : reloj.pausas())
            ASSERT_EQ(p, milliseconds(100)) << c.que;
    }
}

}  // namespace
}  // namespace vk
