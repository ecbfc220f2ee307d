#include "plataforma/desvio_errores.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/bitacora_stderr.hpp"

namespace vk {
namespace {

using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

TEST(DesvioDeErrores, NombresYTope) {
    EXPECT_EQ(bitacora_anterior(fs::path("d") / "vk-installer.log"),
              fs::path("d") / "vk-installer.1.log");
    std::uint64_t escritos = 0;
    EXPECT_EQ(parte_que_cabe("12345", escritos, 8), "12345");
    EXPECT_EQ(parte_que_cabe("678", escritos, 8), "678");  // exactly the cap
    EXPECT_EQ(parte_que_cabe("9", escritos, 8), linea_de_tope(8));
    EXPECT_EQ(parte_que_cabe("más", escritos, 8), "");
    escritos = 0;
    EXPECT_EQ(parte_que_cabe("ab\ncd\nef", escritos, 7), "ab\ncd\n" + linea_de_tope(7));
    EXPECT_EQ(linea_de_tope(1u << 20),
              "[bitácora] se llegó al tope de 1024 KiB; el resto de esta ejecución no se guarda\n");
}

// Everything written to the standard error stream, from any thread and by any route, goes to
// the log while the diversion lives, up to the cap; the stream is given back afterwards. A log
// already past the cap is kept as the older one and a new one begins.
TEST(DesvioDeErrores, LoQueVaAlFlujoDeErroresVaALaBitacora) {
    prueba::CarpetaTemporal tmp;
    const fs::path log = tmp / "datos" / "vk-installer.log";
    escribir_archivo(log, std::string(300, 'v'));
    {
        auto desvio = DesvioDeErrores::iniciar(log, 256);
        ASSERT_TRUE(desvio) << desvio.error().completo();
        std::fprintf(stderr, "uno\n");
        std::thread([] { bitacora_stderr().escribir("[install] dos"); }).join();
        fmt::print(stderr, "{}\n", std::string(300, 'x'));  // past the cap: dropped
        fmt::print(stderr, "cuatro\n");
        (*desvio)->terminar();
        (*desvio)->terminar();  // idempotent
    }
    EXPECT_EQ(leer_archivo(bitacora_anterior(log)), std::string(300, 'v'));
    EXPECT_EQ(leer_archivo(log), "uno\n[install] dos\n" + linea_de_tope(256));

    // The next run appends to a log within the cap.
    auto otra = DesvioDeErrores::iniciar(log, 1024);
    ASSERT_TRUE(otra);
    std::fprintf(stderr, "cinco\n");
    (*otra)->terminar();
    EXPECT_EQ(leer_archivo(log), "uno\n[install] dos\n" + linea_de_tope(256) + "cinco\n");
}

}  // namespace
}  // namespace vk
