/*
 * Table test for citar: plain text is wrapped in quotes and left as is, while quotes, backslashes,
 * controls, invisible format characters and bytes that are not well-formed UTF-8 come out escaped.
 */
#include "base/citar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vk {
namespace {

TEST(Citar, EscapaLoQueNoSeVeOConfunde) {
    struct Caso {
        std::string nombre;
        std::string citado;
    };
    // Each std::string built with an explicit length keeps its embedded NUL; in each ill-formed
    // case every stray byte is escaped on its own, so a truncated two-byte sequence gives two \x
    // escapes.
    const Caso casos[] = {
        {"", R"("")"},
        {"setting/OptionSet.dat", R"("setting/OptionSet.dat")"},
        {"C:\\juegos", R"("C:\\juegos")"},
        {"di \"hola\"", R"("di \"hola\"")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x1b[31m", R"("\u{1b}[31m")"},
        {"\x7f", R"("\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},  // C1 next line
        {"\xE2\x80\xAE"
         "exe.txt",
         R"("\u{202e}exe.txt")"},  // right-to-left override
        {"\xEF\xBB\xBF"
         "a",
         R"("\u{feff}a")"},                                                    // byte order mark
        {"\xE2\x80\x8B", R"("\u{200b}")"},                                     // zero-width space
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE\""},  // printable stays
        {"a\xFF"
         "b",
         R"("a\xffb")"},                // not UTF-8: the byte
        {"\xE2\x82", R"("\xe2\x82")"},  // truncated sequence
        {"\xC0\xAF", R"("\xc0\xaf")"},  // overlong "/"
    };
    // The expected form is streamed on failure, so a failing case is named by its quoted output.
    for (const auto& c : casos)
        EXPECT_EQ(citar(c.nombre), c.citado) << c.citado;
}

}  // namespace
}  // namespace vk
