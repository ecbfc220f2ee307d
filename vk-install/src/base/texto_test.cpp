#include "base/texto.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(Texto, RecortaEspaciosUnicode) {
    struct Caso {
        std::string entrada, salida;
    };
    const Caso casos[] = {
        {"", ""},
        {"   ", ""},
        {" hd ", "hd"},
        {"\t\r\n hd\n", "hd"},
        {"\xC2\xA0hd\xE3\x80\x80", "hd"},  // no-break space, ideographic space
        {"\xE2\x80\x83", ""},              // em space alone is blank
        {"a b", "a b"},
        {"\xC3\xA9 ", "\xC3\xA9"},         // a non-space multibyte letter stays
        {"x\xFF ", "x\xFF"},               // ill-formed bytes are kept as they are
    };
    for (const auto& c : casos) EXPECT_EQ(recortar_espacios(c.entrada), c.salida) << c.entrada;
    EXPECT_TRUE(es_blanco("\xE2\x80\xA8 \t"));
    EXPECT_FALSE(es_blanco("\xE2\x80\x8B"));  // zero-width space is not white space
}

TEST(Texto, Hexadecimal) {
    const uint8_t b[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(a_hex(b), "00ab7f");
    std::string h(64, 'f');
    auto v = de_hex_32(h);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[31], 0xFF);
    EXPECT_FALSE(de_hex_32(std::string(63, '0')));
    EXPECT_FALSE(de_hex_32(std::string(63, '0') + "g"));
}

}  // namespace
}  // namespace vk
