/*
 * Exercises table commands through `despachar` with a silent application. The proposed destination
 * and light-client availability follow environment variables read at every call. The download
 * limit moves between the environment variable, the running application and the value remembered
 * under APPDATA, and a fresh application shows which of these wins.
 */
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
    // Unset, the default destination comes back.
    v.fijar("VK_INSTALL_DIR", std::nullopt);
    Respuesta r = despachar("destino_propuesto", Json::object(), app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json("C:\\Vorn & Kethe"));
    // The trailing space survives: the value is returned as set, not trimmed.
    v.fijar("VK_INSTALL_DIR", "D:\\Juegos\\Vorn ");
    r = despachar("destino_propuesto", Json::object(), app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json("D:\\Juegos\\Vorn "));
}

TEST(Tabla, LigeroDisponibleLeeElEntorno) {
    AplicacionMuda app;
    for (bool hay : {true, false}) {
        prueba::VariablesDePrueba v;
        // An empty light-client origin counts as unavailable; `VK_BLOQUES_BASE` is held at a blank
        // value for both cases.
        v.fijar("VK_BLOQUES_BASE", " ").fijar("VK_LIGERO_BASE", hay ? "https://l" : "");
        Respuesta r = despachar("ligero_disponible", Json::object(), app);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Json(hay));
    }
}

// The limit set by the page holds for the process over the variable, is remembered beside the
// client, and is what the next process starts from when the variable is not set.
TEST(Tabla, LimiteDeDescargaYPausa) {
    prueba::CarpetaTemporal casa;
    prueba::VariablesDePrueba v;
    v.fijar("APPDATA", casa.ruta().string()).fijar("VK_LIMITE_DESCARGA", "800K");
    AplicacionMuda app;
    // The variable's "800K" gives 819200.
    EXPECT_EQ(despachar("limite", Json::object(), app), Respuesta(Json(800 * 1024)));
    // Pausing answers false when no install is running.
    EXPECT_EQ(despachar("pausa", Json::object(), app), Respuesta(Json(false))) << "no install runs";

    EXPECT_EQ(despachar("limita", Json{{"valor", "5M"}}, app), Respuesta(Json(5 << 20)));
    EXPECT_EQ(despachar("limite", Json::object(), app), Respuesta(Json(5 << 20)));
    // A refused value leaves the limit set before it, 5 << 20, in place.
    const Respuesta malo = despachar("limita", Json{{"valor", "5 MB"}}, app);
    EXPECT_EQ(malo, Respuesta(std::unexpected(
                        "límite de descarga no válido: \"5 MB\" (por ejemplo 5M, 800K o 0 "
                        "para ninguno)")));
    EXPECT_EQ(despachar("limite", Json::object(), app), Respuesta(Json(5 << 20)));

    // A new application reads the variable again, which wins over the remembered 5M.
    AplicacionMuda otra;
    EXPECT_EQ(despachar("limite", Json::object(), otra), Respuesta(Json(800 * 1024)));
    // With the variable gone, the remembered 5M is where the next application starts.
    v.fijar("VK_LIMITE_DESCARGA", std::nullopt);
    EXPECT_EQ(despachar("limite", Json::object(), otra), Respuesta(Json(5 << 20)));
    // Zero is accepted and remembered, so the third application starts with no limit.
    EXPECT_EQ(despachar("limita", Json{{"valor", "0"}}, otra), Respuesta(Json(0)));
    AplicacionMuda tercera;
    EXPECT_EQ(despachar("limite", Json::object(), tercera), Respuesta(Json(0)));
}

}  // namespace
}  // namespace vk
