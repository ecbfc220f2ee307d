/*
 * Tests the progress payload and the sink that sends it. The first test checks a_json's member
 * order and how the speed is printed. The other two check that an Emisor sends progress and
 * notices as "avance" events through a recording application, and that emitting from several
 * threads loses nothing. AplicacionDePrueba keeps each event as one line made of the event name, a
 * space and the compact JSON, and the expectations compare those lines.
 */
#include "comandos/emisor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"

namespace vk {
namespace {

using prueba::AplicacionDePrueba;

TEST(Avance, MiembrosEnOrdenYVelocidadEnSuFormaMasCorta) {
    struct Caso {
        double mbps;
        const char* texto;
    };
    // Each case pairs a speed with its expected text. Zero keeps its ".0", 1e-7 is printed with an
    // exponent as "1e-07", and both NaN and infinity become null.
    for (const Caso& c :
         {Caso{0.0, "0.0"}, Caso{1.5, "1.5"}, Caso{0.1, "0.1"}, Caso{112.34567, "112.34567"},
          Caso{1e-7, "1e-07"}, Caso{std::nan(""), "null"},
          Caso{std::numeric_limits<double>::infinity(), "null"}}) {
        // "total" is the largest 64-bit unsigned value, to check that it is written as an exact
        // integer and not as a rounded double.
        Avance a{.fase = "blocks",
                 .bajado = 10,
                 .total = 18446744073709551615u,
                 .mbps = c.mbps,
                 .archivo = "",
                 .aviso = std::nullopt};
        EXPECT_EQ(a_texto_json(a_json(a)),
                  fmt::format("{{\"fase\":\"blocks\",\"bajado\":10,\"total\":18446744073709551615,"
                              "\"mbps\":{},\"archivo\":\"\",\"aviso\":null}}",
                              c.texto));
        // The round trip is only checked for finite speeds, because null cannot be read back as a
        // double.
        if (std::isfinite(c.mbps)) {
            // Shortest form that reads back to the very same double.
            EXPECT_EQ(Json::parse(a_texto_json(a_json(a)))["mbps"].get<double>(), c.mbps);
        }
    }
}

TEST(Emisor, AvanceYAvisoSalenComoEventos) {
    AplicacionDePrueba app;
    auto emisor = std::make_shared<Emisor>(app);
    // The calls go through the Progreso base, the way tasks that hold a shared_ptr<Progreso> reach
    // the sink.
    std::shared_ptr<Progreso> comun = emisor;  // what the core's tasks hold
    comun->avance(Fase::binaries, "hub.exe", 0, 300, 0.0);
    comun->avance(Fase::done, "", 300, 300, 0.0);
    // The notice contains a non-ASCII dash, which must come out unchanged inside "aviso", with the
    // counters at zero and "archivo" empty.
    comun->aviso("hub.exe: reintentando (1/10) \u2014 hub.exe: HTTP 503 Service Unavailable");
    EXPECT_EQ(app.lineas(),
              (std::vector<std::string>{
                  "avance {\"fase\":\"binaries\",\"bajado\":0,\"total\":300,\"mbps\":0.0,"
                  "\"archivo\":\"hub.exe\",\"aviso\":null}",
                  "avance {\"fase\":\"done\",\"bajado\":300,\"total\":300,\"mbps\":0.0,"
                  "\"archivo\":\"\",\"aviso\":null}",
                  "avance {\"fase\":\"aviso\",\"bajado\":0,\"total\":0,\"mbps\":0.0,"
                  "\"archivo\":\"\",\"aviso\":\"hub.exe: reintentando (1/10) \u2014 hub.exe: "
                  "HTTP 503 Service Unavailable\"}",
              }));
}

// Four threads make 50 calls each, and exactly 200 lines must be recorded, one per call, so no
// event is lost or merged when threads emit at the same time.
TEST(Emisor, DesdeVariosHilos) {
    AplicacionDePrueba app;
    auto emisor = std::make_shared<Emisor>(app);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 4; ++i) {
        hilos.emplace_back([emisor, i] {
            for (int j = 0; j < 50; ++j)
                emisor->avance(Fase::blocks, "", static_cast<std::uint64_t>(i * 50 + j), 200, 1.0);
        });
    }
    for (auto& h : hilos)
        h.join();
    EXPECT_EQ(app.lineas().size(), 200u);
}

}  // namespace
}  // namespace vk
