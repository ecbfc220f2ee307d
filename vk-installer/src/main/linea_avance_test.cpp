/*
 * Checks the progress line in Spanish and Turkish against exact strings, including the cut to a
 * width in code points. Also checks that only progress payloads of the right shape become an
 * EstadoLinea.
 */
#include "main/linea_avance.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(LineaDeAvance, FaseTantoPorCientoBytesVelocidadYTiempo) {
    const TextosTerminal& es = textos_terminal("es");
    struct Caso {
        EstadoLinea estado;
        std::string linea;
    };
    // Fields in order are fase, bajado, total, mbps and archivo. In the first case, 174.6 MB left
    // at 35.2 MB/s is 4.96 s, rounded to 0:05. The {:3} width pads 0% to three columns.
    const std::vector<Caso> casos = {
        {{"blocks", 126'400'000, 301'000'000, 35.2, ""},
         "descargando el juego   41%  126.4 MB / 301.0 MB  35.2 MB/s  quedan 0:05"},
        // No speed yet: no time left either.
        {{"blocks", 0, 301'000'000, 0.0, ""}, "descargando el juego    0%  0 B / 301.0 MB"},
        {{"binaries", 500, 2000, 0.0, "hub.exe"},
         "preparando la carpeta (hub.exe)   25%  500 B / 2.0 kB"},
        // Nothing to download: no percent to tell.
        {{"done", 0, 0, 0.0, ""}, "listo"},
        // A counter past the total (a retried transfer counted twice) stays at 100%.
        {{"verificar", 5'000'000'000, 4'000'000'000, 1000.0, ""},
         "comprobando los archivos  100%  4.00 GB / 4.00 GB  1000.0 MB/s  quedan 0:00"},
        {{"blocks", 0, 7'200'000'000, 1.0, ""},
         "descargando el juego    0%  0 B / 7.20 GB  1.0 MB/s  quedan 2:00:00"},
        {{"nueva_fase", 1, 2, 0.0, ""}, "nueva_fase   50%  1 B / 2 B"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(linea_de_avance(c.estado, es), c.linea);

    EXPECT_EQ(linea_de_avance({"blocks", 1, 2, 0.0, ""}, textos_terminal("tr")),
              "oyun indiriliyor   50%  1 B / 2 B");
    // Cut to the width in code points, never inside a character.
    EXPECT_EQ(linea_de_avance({"blocks", 1, 2, 0.0, ""}, textos_terminal("tr"), 6), "oyun i");
    EXPECT_EQ(linea_de_avance({"verificar", 0, 0, 0.0, ""}, textos_terminal("tr"), 3), "dos");
    // In UTF-8, ı takes two bytes, so a cut by bytes at 2 would split it; the cut by code points
    // keeps it whole.
    EXPECT_EQ(linea_de_avance({"shortcut", 0, 0, 0.0, ""}, textos_terminal("tr"), 2), "kı");
}

TEST(LineaDeAvance, SoloLosEventosDeAvance) {
    // A null speed falls back to 0, and the extra "aviso" key is ignored, since only the value of
    // "fase" marks a notice.
    const auto e = estado_de_avance(Json::parse(
        R"({"fase":"blocks","bajado":10,"total":20,"mbps":null,"archivo":"","aviso":null})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bajado, 10u);
    EXPECT_EQ(e->total, 20u);
    EXPECT_EQ(e->mbps, 0.0);
    EXPECT_FALSE(estado_de_avance(Json::parse(R"({"fase":"aviso","aviso":"x"})")));
    EXPECT_FALSE(estado_de_avance(Json::parse(R"([1,2])")));
    EXPECT_FALSE(estado_de_avance(Json::parse(R"({"bajado":1})")));
}

}  // namespace
}  // namespace vk
