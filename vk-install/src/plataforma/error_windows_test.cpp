#include "plataforma/error_windows.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

#ifdef _WIN32
namespace vk {
namespace {

// The system's messages arrive in the user's language as UTF-8 (from the wide-character
// call), so a Spanish or Turkish Windows shows "Acceso denegado." and "Erişim engellendi." on
// the page, not bytes of the ANSI code page; without a line break at the end.
TEST(ErrorDeWindows, ElMensajeDelSistemaEnUtf8) {
    for (std::uint32_t codigo : {2u, 5u, 32u, 112u, 1223u}) {
        const Error e = error_de_windows(codigo);
        const std::string& texto = e.mensaje();
        EXPECT_TRUE(es_utf8_valido(texto)) << codigo;
        EXPECT_TRUE(texto.ends_with(fmt::format(" (os error {})", codigo))) << texto;
        EXPECT_EQ(texto.find_first_of("\r\n"), std::string::npos) << texto;
        EXPECT_GT(texto.size(), fmt::format(" (os error {})", codigo).size()) << texto;
    }
    EXPECT_TRUE(error_de_windows(112).permanente());  // the disk is full
    EXPECT_FALSE(error_de_windows(32).permanente());  // held a moment
    EXPECT_EQ(mensaje_de_windows(0x7fff'0000u), "error 2147418112");  // no message for it
}

}  // namespace
}  // namespace vk
#endif
