#include "plataforma/entorno.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

constexpr const char* kNombre = "VK_PRUEBA_ENTORNO_PLATAFORMA";

TEST(Entorno, FijarLeerYQuitar) {
    // Text beyond the ANSI code page and beyond the BMP (a surrogate pair in UTF-16).
    const char* valores[] = {"C:\\Vorn & Kethe", "ñandú € \xF0\x9D\x84\x9E", " ", ""};
    for (const char* valor : valores) {
        ASSERT_TRUE(fijar_variable(kNombre, valor).has_value()) << valor;
        auto leido = leer_variable(kNombre);
        ASSERT_TRUE(leido.has_value()) << valor;
        EXPECT_EQ(*leido, valor);
    }
    ASSERT_TRUE(quitar_variable(kNombre).has_value());
    auto quitada = leer_variable(kNombre);
    ASSERT_FALSE(quitada.has_value());
    EXPECT_EQ(quitada.error(), FaltaVariable::ausente);
    EXPECT_TRUE(quitar_variable(kNombre).has_value());  // already absent
}

}  // namespace
}  // namespace vk
