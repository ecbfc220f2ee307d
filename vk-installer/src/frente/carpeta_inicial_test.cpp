#include "frente/carpeta_inicial.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

TEST(CarpetaInicial, LaCarpetaSuPadreONinguna) {
    prueba::CarpetaTemporal t;
    prueba::escribir_archivo(t / "juego" / "hub.exe", "x");
    const std::string juego = (t / "juego").string();
    struct Caso {
        std::string actual;
        std::optional<std::filesystem::path> esperada;
    } casos[] = {
        {juego, t / "juego"},                               // an existing folder
        {(t / "juego" / "hub.exe").string(), t / "juego"},  // a file: its folder
        {(t / "juego" / "nueva").string(), t / "juego"},    // not yet made: its parent
        {(t / "no" / "existe").string(), std::nullopt},     // neither exists
        {"", std::nullopt},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(carpeta_inicial(c.actual), c.esperada) << c.actual;
    }
}

}  // namespace
}  // namespace vk
