#include <gtest/gtest.h>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "comandos/comandos.hpp"

namespace vk {
namespace {

using prueba::AplicacionMuda;

TEST(Tabla, DestinoPropuestoLeeLaVariableEnCadaLlamada) {
    AplicacionMuda app;
    prueba::VariablesDePrueba v;
    v.fijar("VK_INSTALL_DIR", std::nullopt);
    Respuesta r = despachar("destino_propuesto", Json::object(), app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json("C:\\Vorn & Kethe"));
    v.fijar("VK_INSTALL_DIR", "D:\\Juegos\\Vorn ");
    r = despachar("destino_propuesto", Json::object(), app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json("D:\\Juegos\\Vorn "));
}

TEST(Tabla, LigeroDisponibleLeeElEntorno) {
    AplicacionMuda app;
    for (bool hay : {true, false}) {
        prueba::VariablesDePrueba v;
        v.fijar("VK_BLOQUES_BASE", " ").fijar("VK_LIGERO_BASE", hay ? "https://l" : "");
        Respuesta r = despachar("ligero_disponible", Json::object(), app);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Json(hay));
    }
}

}  // namespace
}  // namespace vk
