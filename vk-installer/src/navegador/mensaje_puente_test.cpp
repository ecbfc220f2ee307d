/*
 * Checks both readers of bridge bodies straight on strings, with no server: the two accepted
 * message shapes with their defaults, and every kind of bad body mapped to its one fixed error
 * text, never an exception.
 */
#include "navegador/mensaje_puente.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(MensajePuente, LeeLasDosFormasYRechazaElResto) {
    auto invocar =
        leer_mensaje_puente(R"({"tipo":"invocar","comando":"espacio","args":{"dir":"x"}})");
    ASSERT_TRUE(invocar);
    const auto& i = std::get<Invocacion>(*invocar);
    EXPECT_EQ(i.comando, "espacio");
    EXPECT_EQ(i.args, Json({{"dir", "x"}}));
    // Without "args" an invocation gets an empty object.
    EXPECT_EQ(
        std::get<Invocacion>(*leer_mensaje_puente(R"({"tipo":"invocar","comando":"c"})")).args,
        Json::object());
    EXPECT_EQ(
        std::get<AccionVentana>(*leer_mensaje_puente(R"({"tipo":"ventana","accion":"cerrar"})"))
            .accion,
        "cerrar");

    // A member of another type is refused like any other bad message, never thrown.
    for (const char* malo :
         {"", "nada", "[]", "{}", R"({"tipo":1})", R"({"tipo":"invocar"})",
          R"({"tipo":"invocar","comando":7})", R"({"tipo":"ventana","accion":5})",
          R"({"tipo":"ventana","accion":{"x":1}})", R"({"tipo":"ventana","accion":"maximizar"})",
          R"({"tipo":"otro"})", "{\"tipo\":\"ventana\",\"accion\":\"cerrar\"} x"}) {
        // Empty text, trailing text after the object, wrong member types and unknown tipo or
        // accion values all give the same fixed error.
        auto m = leer_mensaje_puente(malo);
        ASSERT_FALSE(m) << malo;
        EXPECT_EQ(m.error(), "mensaje del puente no válido") << malo;
    }
}

TEST(MensajePuente, EventoEmitido) {
    auto e = leer_evento_emitido(R"({"evento":"avance","payload":{"n":1}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->evento, "avance");
    EXPECT_EQ(e->payload, Json({{"n", 1}}));
    // Without "payload" an event carries JSON null.
    EXPECT_TRUE(leer_evento_emitido(R"({"evento":"x"})")->payload.is_null());
    // A non-object, a missing or non-string "evento", and truncated JSON all give the one fixed
    // error.
    for (const char* malo : {"", "[]", R"({"evento":1})", R"({"payload":{}})", "{"}) {
        auto m = leer_evento_emitido(malo);
        ASSERT_FALSE(m) << malo;
        EXPECT_EQ(m.error(), "se espera {\"evento\":…,\"payload\":…}");
    }
}

}  // namespace
}  // namespace vk
