/*
 * Checks that the program finds its own folder and that funcion_de_modulo loads a real function
 * from the platform's maths module. It also checks that the errors name the missing symbol, or the
 * path of a module that is absent or malformed.
 */
#include "plataforma/modulo.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

#ifdef _WIN32
constexpr const char* kEsteEjecutable = "vk-install-tests.exe";
constexpr const char* kMatematicas = "msvcrt.dll";  // the C runtime of every Windows
#else
constexpr const char* kEsteEjecutable = "vk-install-tests";
constexpr const char* kMatematicas = "libm.so.6";
#endif

TEST(Modulo, LaCarpetaDelProgramaEsLaDeEsteEjecutable) {
    auto carpeta = carpeta_del_programa();
    ASSERT_TRUE(carpeta) << carpeta.error().completo();
    EXPECT_TRUE(std::filesystem::exists(*carpeta / kEsteEjecutable));
}

TEST(Modulo, CargaUnaFuncionYNombraLoQueFalta) {
    // The C library's maths module is on every system the program runs on.
    auto coseno = funcion_de_modulo(kMatematicas, "cos");
    ASSERT_TRUE(coseno) << coseno.error().completo();
    // cos(0.0) is exactly 1.0, so a wrong symbol or signature shows as a mismatch.
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(*coseno)(0.0), 1.0);

    auto sin_funcion = funcion_de_modulo(kMatematicas, "vk_no_existe");
    ASSERT_FALSE(sin_funcion);
    EXPECT_NE(fmt::format("{:#}", sin_funcion.error()).find("vk_no_existe"), std::string::npos);

    prueba::CarpetaTemporal tmp;
    // A file holding text instead of a module must fail to load, just as an absent one does.
    prueba::escribir_archivo(tmp / "roto.so", "no es un módulo");
    for (const auto& ruta : {tmp / "no-existe.so", tmp / "roto.so"}) {
        auto r = funcion_de_modulo(ruta, "cos");
        ASSERT_FALSE(r);
        EXPECT_NE(fmt::format("{:#}", r.error()).find(ruta.string()), std::string::npos);
    }
}

}  // namespace
}  // namespace vk
