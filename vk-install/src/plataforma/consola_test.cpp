/*
 * Checks that argumentos_utf8 drops the program's name and converts each argument to UTF-8. It
 * also checks that an unpaired surrogate fails with an error naming its index. Outside Windows the
 * test is skipped.
 */
#include "plataforma/consola.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ArgumentosUtf8, DeUtf16AUtf8) {
#ifdef _WIN32
    const wchar_t* validos[] = {L"vk-installer.exe", L"call", L"{\"dir\":\"C:\\\\Ñandú 𝄞\"}", L""};
    auto args = argumentos_utf8(4, validos);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args,
              (std::vector<std::string>{"call", "{\"dir\":\"C:\\\\Ñandú \xF0\x9D\x84\x9E\"}", ""}));

    // An unpaired surrogate has no UTF-8 form: refused, never replaced by U+FFFD.
    const wchar_t suelto[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const wchar_t* invalidos[] = {L"vk-installer.exe", L"call", suelto};
    auto r = argumentos_utf8(3, invalidos);
    ASSERT_FALSE(r.has_value());
    // The surrogate sits at argv[2], and the context carries the loop's index, so the error reads
    // "argumento 2".
    EXPECT_EQ(r.error().corto(), "argumento 2");
#else
    GTEST_SKIP() << "solo Windows: en POSIX los argumentos llegan como bytes";
#endif
}

}  // namespace
}  // namespace vk
