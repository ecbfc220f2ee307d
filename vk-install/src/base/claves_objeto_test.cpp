#include "base/claves_objeto.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(Citar, EscapaLoQueNoSeVeOConfunde) {
    struct Caso {
        std::string nombre;
        std::string citado;
    };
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
    for (const auto& c : casos)
        EXPECT_EQ(citar(c.nombre), c.citado) << c.citado;
}

TEST(KeySegura, Tabla) {
    const char* rechazadas[] = {"",      "/a",   "\\a",  "1:x",     "C:x",   ".",   "..",
                                "a/./b", "a/..", "../x", "a\\.\\b", "..\\x", "a/.", "./a"};
    for (const char* k : rechazadas)
        EXPECT_FALSE(key_segura(k)) << citar(k);
    // A NUL would cut the name where it is opened; controls and bad UTF-8 name something else.
    const std::string con_controles[] = {std::string("hub.exe\0x", 9),
                                         std::string("vkrt.dll\0", 9),
                                         std::string("\0", 1),
                                         "a\tb",
                                         "a\nb",
                                         "a\rb",
                                         "a\x1b",
                                         "a\x7f",
                                         "a\xC2\x80" "b",
                                         "a\xC2\x9F",
                                         "a\xFF" "b",
                                         "a\xC3",
                                         "a\xED\xA0\x80",
                                         "a\xC0\xAF"};
    for (const std::string& k : con_controles)
        EXPECT_FALSE(key_segura(k)) << citar(k);
    const char* aceptadas[] = {"a//b",
                               "a/",
                               "a.b/c..d",
                               "...",
                               ".a",
                               "a..",
                               "xy:z",
                               "blocks/00000001.vkb",
                               "setting/a b.dat",
                               "Vorn & Kethe.exe",
                               "caf\xC3\xA9/\xE2\x82\xAC.dat",
                               "a\xC2\xA0" "b"};
    for (const char* k : aceptadas)
        EXPECT_TRUE(key_segura(k)) << citar(k);
}

TEST(UrlObjeto, CodificaLaKeyByteAByte) {
    struct Caso {
        std::string key;
        std::string url;
    };
    const Caso casos[] = {
        {"blocks/00000001.vkb", "https://d.example/blocks/00000001.vkb"},
        {"setting/a b.dat", "https://d.example/setting/a%20b.dat"},
        {"caf\xC3\xA9.dll", "https://d.example/caf%C3%A9.dll"},
        {"a+b=c", "https://d.example/a%2Bb%3Dc"},
        {"Vorn & Kethe.exe", "https://d.example/Vorn%20%26%20Kethe.exe"},
        {"a\\b%7e~_-.", "https://d.example/a%5Cb%257e~_-."},
        {"a?x#y", "https://d.example/a%3Fx%23y"},
    };
    for (const auto& c : casos) {
        auto url = url_objeto("https://d.example", c.key);
        ASSERT_TRUE(url) << c.key;
        EXPECT_EQ(*url, c.url);
    }
    EXPECT_EQ(codificar_key("AZaz09-._~/"), "AZaz09-._~/");
    EXPECT_EQ(codificar_key(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(UrlObjeto, RechazaLaKeyInseguraConSuFormaCitada) {
    auto url = url_objeto("https://d.example", "..\\x");
    ASSERT_FALSE(url);
    EXPECT_EQ(fmt::format("{:#}", url.error()), R"(key inseguro (traversal): "..\\x")");
    EXPECT_EQ(url.error().causa(), nullptr);

    EXPECT_EQ(url_objeto("https://d.example", "").error().mensaje(),
              R"(key inseguro (traversal): "")");
}

}  // namespace
}  // namespace vk
