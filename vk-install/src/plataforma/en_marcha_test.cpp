#include "plataforma/en_marcha.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/procesos.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

// A program started from inside the folder is seen, by its path relative to it; one started
// from elsewhere is not.
TEST(EnMarcha, LosProgramasQueCorrenDesdeLaCarpeta) {
#ifdef _WIN32
    GTEST_SKIP() << "en Windows lo muestra wine.instalacion (un programa de Windows retenido)";
#else
    prueba::CarpetaTemporal dir;
    fs::create_directories(dir / "bin");
    fs::copy_file("/bin/sleep", dir / "bin" / "vk-dormir");
    EXPECT_TRUE(programas_en_marcha(dir.ruta()).empty());
    auto hijo = lanzar_hijo(dir / "bin" / "vk-dormir", std::vector<std::string>{"30"});
    ASSERT_TRUE(hijo);
    std::vector<std::string> vistos;
    for (int i = 0; i < 100 && vistos.empty(); ++i) {
        vistos = programas_en_marcha(dir.ruta());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(vistos, std::vector<std::string>{"bin/vk-dormir"});
    EXPECT_TRUE(programas_en_marcha(dir / "bin" / "otra").empty());
    (*hijo)->terminar(std::chrono::milliseconds(0));
#endif
}

}  // namespace
}  // namespace vk
