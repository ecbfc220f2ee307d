/*
 * Tests the key safety check on keys it must refuse and keys it must accept, and checks
 * byte-by-byte percent-encoding and the quoted error message for an unsafe key.
 */
#include "base/claves_objeto.hpp"

#include <gtest/gtest.h>

#include "base/citar.hpp"

namespace vk {
namespace {

TEST(KeySegura, Tabla) {
    // Absolute paths, drive-like prefixes and any "." or ".." segment, with either separator.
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
    // Dots inside a segment, empty segments, a colon past the second byte and U+00A0 (outside the
    // C1 range) are all allowed.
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
    // The backslash and "%" are encoded while "~_-." stay, so "%7e" becomes "%257e".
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
    // NUL and 0xFF are encoded like any other byte.
    EXPECT_EQ(codificar_key(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(UrlObjeto, RechazaLaKeyInseguraConSuFormaCitada) {
    // The message quotes the key with citar, so its backslash shows doubled; the error has no
    // cause.
    auto url = url_objeto("https://d.example", "..\\x");
    ASSERT_FALSE(url);
    EXPECT_EQ(fmt::format("{:#}", url.error()), R"(key inseguro (traversal): "..\\x")");
    EXPECT_EQ(url.error().causa(), nullptr);

    // An empty key fails the same way and is quoted as "".
    EXPECT_EQ(url_objeto("https://d.example", "").error().mensaje(),
              R"(key inseguro (traversal): "")");
}

}  // namespace
}  // namespace vk
