/*
 * Tests reemplazar and nombre_apartado in a temporary folder, using test services whose file layer
 * records every rename and delete and can hold a path. As the expectations show, a path held with
 * Retencion::permite_mover can be moved away but not replaced in place, while one held with
 * Retencion::bloqueado cannot be moved at all. Each test starts from a partial file holding
 * "nuevo" and a destination holding "viejo". It then checks the final contents, which of the three
 * paths exist, the exact rename and delete sequence, and the error's text, cause and permanence.
 */
#include "origen/reemplazo.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/errores_del_sistema.hpp"
#include "apoyo/servicios_de_prueba.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::Retencion;
using prueba::ServiciosDePrueba;
namespace fs = std::filesystem;

// The {} slot takes the system's short message. The run of blanks must match the 34 that
// reemplazar writes, character for character.
const std::string kMensajeEnUso =
    "hub.exe: en uso y no se pudo apartar ({}); cerra el juego y el launcher"
    "                                  e intenta de nuevo";

// Each test builds a fresh fixture, so the temporary folder and the recorded renames and deletes
// never carry over between tests.
class Reemplazo : public testing::Test {
  protected:
    // The constructor body runs after every member below is initialised, so both paths already
    // exist as names when the files are written.
    Reemplazo() {
        escribir_archivo(parcial, "nuevo");
        escribir_archivo(destino, "viejo");
    }
    // kMensajeEnUso is a runtime std::string rather than a literal, so fmt::runtime is needed to
    // format it.
    std::string mensaje_en_uso(std::string_view causa) const {
        return fmt::format(fmt::runtime(kMensajeEnUso), causa);
    }

    // dir must stay declared first: members initialise in declaration order, and the three paths
    // below are built from it.
    CarpetaTemporal dir;
    fs::path destino = dir / "hub.exe";
    fs::path parcial = dir / "hub.exe.0123456789abcdef.part";
    // Derived from the destination, not the partial file, as nombre_apartado does.
    fs::path apartado = dir / "hub.exe.old";
    ServiciosDePrueba s;
};

TEST(NombreApartado, AnadeOldAlNombre) {
    // Only ".old" is appended to the whole file name. The existing extension, blanks and '&' stay
    // as they are.
    EXPECT_EQ(nombre_apartado("hub.exe"), std::filesystem::path("hub.exe.old"));
    EXPECT_EQ(nombre_apartado("/juego/setting/wndpos.dat"),
              std::filesystem::path("/juego/setting/wndpos.dat.old"));
    EXPECT_EQ(nombre_apartado("/juego/Vorn & Kethe.exe"),
              std::filesystem::path("/juego/Vorn & Kethe.exe.old"));
}

TEST_F(Reemplazo, SinUsoUnSoloRenombre) {
    ASSERT_TRUE(reemplazar("hub.exe", parcial, destino, s.servicios()));
    EXPECT_EQ(leer_archivo(destino), "nuevo");
    EXPECT_FALSE(fs::exists(parcial));
    EXPECT_FALSE(fs::exists(apartado));
    // One recorded rename and no delete: when the first rename works, no stale ".old" is looked
    // for.
    EXPECT_EQ(s.archivos.renombrados().size(), 1u);
    EXPECT_TRUE(s.archivos.borrados().empty());

    // Without an earlier file too.
    escribir_archivo(dir / "nuevo.dll.part", "dll");
    // The destination does not exist yet, and a single rename still creates it.
    ASSERT_TRUE(reemplazar("nuevo.dll", dir / "nuevo.dll.part", dir / "nuevo.dll", s.servicios()));
    EXPECT_EQ(leer_archivo(dir / "nuevo.dll"), "dll");
}

TEST_F(Reemplazo, EnUsoSeApartaTrasBorrarElOldViejo) {
    escribir_archivo(apartado, "de una actualizacion anterior");
    s.archivos.retener(destino, Retencion::permite_mover);

    ASSERT_TRUE(reemplazar("hub.exe", parcial, destino, s.servicios()));
    EXPECT_EQ(leer_archivo(destino), "nuevo");
    EXPECT_EQ(leer_archivo(apartado), "viejo");  // the running program's copy
    EXPECT_FALSE(fs::exists(parcial));
    EXPECT_EQ(s.archivos.borrados(), std::vector<fs::path>{apartado});
    using Par = std::pair<fs::path, fs::path>;
    // The first rename fails because the destination is in use. Then the stale copy is deleted,
    // the destination is moved aside, and the same rename is tried again.
    EXPECT_EQ(s.archivos.renombrados(),
              (std::vector<Par>{{parcial, destino}, {destino, apartado}, {parcial, destino}}));
}

TEST_F(Reemplazo, NoSePuedeApartar) {
    s.archivos.retener(destino, Retencion::bloqueado);
    auto r = reemplazar("hub.exe", parcial, destino, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), mensaje_en_uso("Acceso denegado. (os error 5)"));
    // No cause chain: the system's text is inlined in the message instead.
    EXPECT_EQ(r.error().causa(), nullptr);
    EXPECT_TRUE(r.error().permanente());  // told at once: no retry helps while the game runs
    EXPECT_EQ(leer_archivo(destino), "viejo");
    EXPECT_EQ(leer_archivo(parcial), "nuevo");  // complete and verified, kept for next time
    EXPECT_FALSE(fs::exists(apartado));
}

TEST_F(Reemplazo, ApartadoPeroElNuevoNoEntraVuelveElViejo) {
    escribir_archivo(apartado, "rancio");
    s.archivos.retener(destino, Retencion::permite_mover);
    s.archivos.retener(parcial, Retencion::bloqueado);  // say, a scanner holds the new file
    auto r = reemplazar("hub.exe", parcial, destino, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), mensaje_en_uso("Acceso denegado. (os error 5)"));
    // The destination was moved aside, but the partial could not be moved in. The old file is
    // moved back, so ".old" is gone because the stale one was deleted earlier.
    EXPECT_FALSE(r.error().permanente());  // the new file was held a moment: tried again
    EXPECT_EQ(leer_archivo(destino), "viejo");
    EXPECT_EQ(leer_archivo(parcial), "nuevo");
    EXPECT_FALSE(fs::exists(apartado));
}

// When the stale copy cannot be deleted and the destination cannot be moved, the stale copy
// must not be "moved back" over the destination.
TEST_F(Reemplazo, UnOldViejoNoPisaElDestino) {
    escribir_archivo(apartado, "rancio");
    s.archivos.retener(apartado, Retencion::bloqueado);
    s.archivos.retener(destino, Retencion::bloqueado);
    auto r = reemplazar("hub.exe", parcial, destino, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("hub.exe: en uso y no se pudo apartar ("));
    EXPECT_EQ(leer_archivo(destino), "viejo");
    EXPECT_EQ(leer_archivo(apartado), "rancio");
    using Par = std::pair<fs::path, fs::path>;
    // Only two renames are recorded. Since the destination never moved, nothing is moved back, and
    // the undeletable stale copy survives untouched.
    EXPECT_EQ(s.archivos.renombrados(),
              (std::vector<Par>{{parcial, destino}, {destino, apartado}}));
}

TEST_F(Reemplazo, OtrosErroresSinLaFraseDeEnUso) {
    // The system's error, unchanged: no "en uso" wording, no context phrase.
    auto r = reemplazar("hub.exe", dir / "no-existe.part", destino, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_TRUE(prueba::es_no_existe(r.error().completo()));
    EXPECT_EQ(leer_archivo(destino), "viejo");

    // The missing folder is a failure that does not mean "in use", so no delete or move aside is
    // tried.
    auto r2 = reemplazar("hub.exe", parcial, dir / "falta" / "hub.exe", s.servicios());
    ASSERT_FALSE(r2);
    EXPECT_TRUE(prueba::es_no_existe(r2.error().completo()));
    EXPECT_EQ(leer_archivo(parcial), "nuevo");
    // The two calls made one rename each, so nothing beyond the first attempt ran in either case.
    EXPECT_EQ(s.archivos.renombrados().size(), 2u);
}

}  // namespace
}  // namespace vk
