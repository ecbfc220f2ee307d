#include "plataforma/arranque.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vk {
namespace {

// Each case runs in a child process: it closes what a careless parent would, prepares the
// process and checks what its later files and writes meet.
TEST(PrepararProceso, DescriptorCerradoVaAlNuloYNoLoTomaOtroFichero) {
    EXPECT_EXIT(
        {
            ::close(2);
            preparar_proceso();
            if (::fcntl(2, F_GETFD) == -1) std::_Exit(3);
            const int fd = ::open("/dev/null", O_RDONLY);
            std::_Exit(fd == 2 ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PrepararProceso, EscribirEnUnaTuberiaCerradaFallaSinMatar) {
    EXPECT_EXIT(
        {
            preparar_proceso();
            int extremos[2];
            if (::pipe(extremos) != 0) std::_Exit(3);
            ::close(extremos[0]);
            const bool fallo = ::write(extremos[1], "x", 1) == -1 && errno == EPIPE;
            std::_Exit(fallo ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vk
