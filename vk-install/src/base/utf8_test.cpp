#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(Utf8, Validez) {
    struct Caso {
        std::string texto;
        bool valido;
    };
    const Caso casos[] = {
        {"", true},
        {"C:\\Vorn & Kethe", true},
        {"\xC3\xA9", true},             // é
        {"\xF0\x9F\x87\xAA", true},     // regional indicator
        {"\xC3", false},                // truncated
        {"\xC0\xAF", false},            // overlong
        {"\xED\xA0\x80", false},        // surrogate
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : casos) EXPECT_EQ(es_utf8_valido(c.texto), c.valido) << c.texto;
}

TEST(Utf8, ReemplazoPorSubpartesMaximas) {
    EXPECT_EQ(utf8_con_reemplazos("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_con_reemplazos("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(utf8_con_reemplazos("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vk
