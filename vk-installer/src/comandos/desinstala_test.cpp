/*
 * Tests the "desinstala" command through despachar, the same call path the front uses. The fixture
 * builds two folders, each holding hub.exe and an install record, puts a save in one of them, and
 * points USERPROFILE at a profile with an empty desktop. Each test passes one folder as "dir" and
 * then checks both the JSON reply and what is left on disk. The two shortcut tests run only off
 * Windows and create the shortcut before uninstalling, so "acceso_directo" shows whether the
 * shortcut that was removed led to the uninstalled folder.
 */
#include "comandos/desinstala.hpp"

#include <gtest/gtest.h>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "comandos/escritorio.hpp"
#include "plataforma/acceso_directo.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::escribir_archivo;

// An installed hub with its record, a save beside it, and a profile whose desktop holds the
// shortcut the install makes.
class Desinstala : public ::testing::Test {
  protected:
    void SetUp() override {
        // USERPROFILE has to be set before any shortcut is made, because crear_acceso_directo
        // writes it into that profile's desktop, which is created next so the write can succeed.
        variables.fijar("USERPROFILE", (tmp / "perfil").string());
        fs::create_directories(tmp / "perfil/Desktop");
        for (const fs::path& carpeta : {juego, otro}) {
            escribir_archivo(carpeta / "hub.exe", "hub");
            // Both folders get the same record, naming hub.exe with a size of 3, which matches the
            // three bytes written just above.
            escribir_archivo(carpeta / ".vk_install.json",
                             R"({"version": 4, "binarios": {"hub.exe": {"tam": 3}}})");
        }
        // The save is not among the record's binaries, so the first test expects it under
        // "conservados" and expects the folder to stay.
        escribir_archivo(juego / "saves/1.sav", "partida");
    }

    Respuesta desinstalar_por_la_tabla(const fs::path& carpeta) {
        return despachar("desinstala", Json{{"dir", carpeta.string()}}, app);
    }

    prueba::CarpetaTemporal tmp;
    prueba::VariablesDePrueba variables;
    prueba::AplicacionMuda app;
    fs::path juego = tmp / "juego";
    fs::path otro = tmp / "otro";
    // The shortcut's name does not depend on the folder, so a shortcut made for `otro` sits at the
    // same path that uninstalling `juego` would remove.
    fs::path atajo = tmp / "perfil/Desktop" / fs::path(nombre_acceso_directo());
};

TEST_F(Desinstala, QuitaElAccesoDirectoQueLlevaALaCarpetaYDiceLoQueQueda) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows el atajo es un .lnk que hace PowerShell, y Wine no lo trae";
#endif
    ASSERT_TRUE(crear_acceso_directo(juego));
    auto r = desinstalar_por_la_tabla(juego);
    ASSERT_TRUE(r) << r.error();
    // The folder held hub.exe, the record and the save. The save is kept and counted in
    // "total_conservados", two entries are removed, and "carpeta_borrada" stays false.
    EXPECT_EQ(*r, (Json{{"conservados", {"saves/1.sav"}},
                        {"total_conservados", 1},
                        {"borrados", 2},
                        {"carpeta_borrada", false},
                        {"acceso_directo", true}}));
    EXPECT_FALSE(fs::exists(atajo));
    EXPECT_FALSE(fs::exists(juego / "hub.exe"));
}

TEST_F(Desinstala, ElAccesoDirectoDeOtraCarpetaSeQueda) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows el atajo es un .lnk que hace PowerShell, y Wine no lo trae";
#endif
    ASSERT_TRUE(crear_acceso_directo(otro));
    auto r = desinstalar_por_la_tabla(juego);
    ASSERT_TRUE(r) << r.error();
    // The shortcut leads to `otro`, so it is left in place and reported as false, even though
    // uninstalling `juego` succeeds.
    EXPECT_EQ((*r)["acceso_directo"], false);
    EXPECT_TRUE(fs::exists(atajo));
}

TEST_F(Desinstala, SinRegistroSeRechazaConElMotivo) {
    fs::remove(juego / ".vk_install.json");
    auto r = desinstalar_por_la_tabla(juego);
    ASSERT_FALSE(r);
    // Without the record the command refuses before deleting anything, which is why hub.exe is
    // still there afterwards.
    EXPECT_EQ(r.error(), "no hay una instalación en " + juego.string());
    EXPECT_TRUE(fs::exists(juego / "hub.exe"));
}

}  // namespace
}  // namespace vk
