#include "plataforma/nombres.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(NombreComparable, ComoComparaElSistemaDeArchivos) {
    struct Caso {
        const char* nombre;
        const char* en_windows;  // NTFS: ASCII case is not compared
    };
    const Caso casos[] = {
        {"00000042.vkb", "00000042.vkb"},
        {"00000042.VKB", "00000042.vkb"},
        {"Hub.Part", "hub.part"},
        {"ÑANDÚ.Vkb", "ÑandÚ.vkb"},  // letters beyond ASCII are left as they are
        {"", ""},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(nombre_comparable(c.nombre),
                  kMayusculasDistinguenNombres ? std::string(c.nombre) : std::string(c.en_windows))
            << c.nombre;
    }
}

}  // namespace
}  // namespace vk
