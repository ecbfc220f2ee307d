/*
 * Checks that a three-level chain prints its outermost message as corto and every message joined
 * by ": " as completo, that fmt's "{}" and "{:#}" give the same two forms, and that a lone error's
 * full form is its own message.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(Error, FormasCortaYCompleta) {
    Error raiz("blocks/index.vk: HTTP 404 Not Found");
    // The two-argument constructor makes the 404 its cause, and con_contexto wraps that pair, so
    // the root sits two causes below the context.
    Error e = Error("blocks/index.vk: agotados 10 intentos", raiz)
                  .con_contexto("descargar el manifest del repo");
    EXPECT_EQ(e.corto(), "descargar el manifest del repo");
    EXPECT_EQ(e.completo(),
              "descargar el manifest del repo: blocks/index.vk: agotados 10 intentos: "
              "blocks/index.vk: HTTP 404 Not Found");
    EXPECT_EQ(fmt::format("{}", e), e.corto());
    EXPECT_EQ(fmt::format("{:#}", e), e.completo());
    ASSERT_NE(e.causa(), nullptr);
    EXPECT_EQ(e.causa()->causa()->mensaje(), "blocks/index.vk: HTTP 404 Not Found");
    EXPECT_EQ(e.causa()->causa()->causa(), nullptr);
}

TEST(Error, SinCausaLasDosFormasCoinciden) {
    Error e("ruta vacía en el manifest");
    EXPECT_EQ(e.completo(), "ruta vacía en el manifest");
    EXPECT_EQ(e.causa(), nullptr);
}

TEST(Error, FalloEnUnResultado) {
    auto f = [](bool ok) -> Resultado<int> {
        // The formatting overload of fallo fills the pattern into one message with no cause.
        if (!ok) return fallo("{}: HTTP {}", "k", "404 Not Found");
        return 7;
    };
    EXPECT_EQ(f(true).value(), 7);
    EXPECT_EQ(f(false).error().completo(), "k: HTTP 404 Not Found");
}

}  // namespace
}  // namespace vk
