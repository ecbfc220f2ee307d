#include "plataforma/arranque.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

namespace vk {
namespace {

// Each case runs in a child process: it closes what a careless parent would, prepares the
// process and checks what its later files and writes meet.
TEST(PrepararProceso, DescriptorCerradoVaAlNuloYNoLoTomaOtroFichero) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows un flujo estándar ausente es un HANDLE nulo que "
                    "ningún fichero posterior toma";
#else
    EXPECT_EXIT(
        {
            ::close(2);
            preparar_proceso();
            if (::fcntl(2, F_GETFD) == -1) std::_Exit(3);
            const int fd = ::open("/dev/null", O_RDONLY);
            std::_Exit(fd == 2 ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(PrepararProceso, EscribirEnUnaTuberiaCerradaFallaSinMatar) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: Windows no tiene SIGPIPE";
#else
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
#endif
}

}  // namespace
}  // namespace vk
