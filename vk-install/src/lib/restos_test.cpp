#include "lib/restos.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/nombres.hpp"

namespace vk {
namespace {

using prueba::escribir_archivo;
namespace fs = std::filesystem;

// What earlier runs leave goes; what a run still needs, and what is not the installer's, stays.
TEST(Restos, SeVanLosApartadosYLosParcialesViejos) {
    prueba::CarpetaTemporal dir;
    const std::string pin(64, 'a');
    const BinariosConocidos binarios = {
        {"hub.exe", std::nullopt},
        {"vkrt.dll", pin},  // due now, with this pin
        {"setting/wndpos.dat", std::nullopt},
    };
    std::vector<const char*> se_van = {
        "hub.exe.old",
        "hub.exe.part",                     // without a pin: never resumed
        "hub.exe.0123456789abcdef.part",    // not due any more
        "vkrt.dll.old",
        "vkrt.dll.bbbbbbbbbbbbbbbb.part",   // an older pin
        "setting/wndpos.dat.old",
        "blocks/00000001.vkb.old",
    };
    // NTFS takes a name in capitals for the same file; Linux for another one, not ours.
    if (!kMayusculasDistinguenNombres) se_van.push_back("blocks/00000002.VKB.OLD");
    const char* se_quedan[] = {
        "hub.exe",
        "vkrt.dll.aaaaaaaaaaaaaaaa.part",   // the pin due: resumed by the download
        "setting/wndpos.dat",
        "juego.exe.old",                    // not a binary the installer knows
        "hub.exe.0123.part",                // not a partial name of ours
        "notas.part",
        "blocks/00000001.vkb",
        "blocks/index.vk",
    };
    for (const char* n : se_van) escribir_archivo(dir / n, "x");
    for (const char* n : se_quedan) escribir_archivo(dir / n, "x");

    quitar_restos(dir.ruta(), binarios);
    for (const char* n : se_van) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const char* n : se_quedan) EXPECT_TRUE(fs::exists(dir / n)) << n;

    // A folder without any of them, or missing: nothing to do, nothing reported.
    prueba::CarpetaTemporal vacia;
    quitar_restos(vacia / "no-existe", binarios);
}

TEST(Restos, LosBinariosQueConoceUnPlan) {
    Plan plan;
    plan.registro = Marcador{.version = 1, .binarios = {{"extra.dll", Huella{.tam = 3, .etag = ""}}}};
    plan.binarios.binarios_por_bajar.push_back(
        BinarioPorBajar{.nombre = "hub.exe", .huella = {}, .pin = std::string(64, 'c')});
    const BinariosConocidos conocidos = binarios_conocidos(plan);
    EXPECT_EQ(conocidos.at("hub.exe"), std::string(64, 'c'));
    EXPECT_EQ(conocidos.at("extra.dll"), std::nullopt);
    EXPECT_EQ(conocidos.at("Vorn & Kethe.exe"), std::nullopt);  // needed to play
    EXPECT_EQ(conocidos.size(), 9u);
}

}  // namespace
}  // namespace vk
