/*
 * Tests uninstall on a real install made by instalar against a test server and block store, with
 * leftovers of earlier updates added beside it. Each test runs desinstalar with test services that
 * record removals and can hold a file as in use, either at the check or only at removal. It then
 * compares the folder tree before and after with arbol. The cases cover what is removed and what
 * the player keeps, refused folders, links that must not be followed, and a second run that
 * finishes after a failed one.
 */
#include "lib/desinstalacion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/blake3.hpp"
#include "lib/instalacion.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::bytes_de_prueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using Arbol = std::map<std::string, std::string>;

// Every entry under `raiz` that is not a folder, links not followed, with its bytes (a link:
// "-> target").
Arbol arbol(const fs::path& raiz) {
    Arbol a;
    // A missing root gives an empty tree, so tests can compare after the folder itself was
    // removed.
    if (!fs::exists(raiz)) return a;
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        // generic_string uses "/", so keys match the expected trees on every system.
        const std::string nombre = e.path().lexically_relative(raiz).generic_string();
        // The link test comes first: is_regular_file follows links, so a link to a file would
        // otherwise be read through.
        if (e.is_symlink()) {
            a[nombre] = "-> " + fs::read_symlink(e.path()).generic_string();
        } else if (e.is_regular_file()) {
            a[nombre] = *leer_archivo(e.path());
        }
    }
    return a;
}

// A real install of four blocks and three binaries (one in a subfolder) into "juego", with the
// leftovers of earlier updates: a moved-aside hub, partial downloads, the language file.
class Desinstalar : public ::testing::Test {
  protected:
    void SetUp() override {
        deposito.bloques(4, 30'000);
        Plan plan = deposito.plan(3);
        // Each binary's content is served by the test server and added to the plan with its size
        // and BLAKE3 hash, so instalar downloads and checks it.
        for (const auto& [nombre, semilla] : std::map<std::string, std::uint32_t>{
                 {"hub.exe", 1}, {"vkrt.dll", 2}, {"setting/wndpos.dat", 3}}) {
            const std::string contenido = bytes_de_prueba(5'000 + semilla, semilla);
            srv.poner(nombre, contenido);
            plan.binarios.binarios_por_bajar.push_back(
                {nombre, Huella{.tam = contenido.size(), .etag = "e"}, blake3_hex(contenido)});
        }
        prueba::ProgresoDePrueba p;
        const Origen origen = *crear_origen(srv.base());
        // ASSERT stops the test when the install fails, so the later checks never run on a
        // half-made folder.
        ASSERT_TRUE(instalar(prueba::repo_de_prueba(juego, origen), plan, p, s.servicios()));
        escribir_archivo(juego / "idioma.json", "{\"idioma\":\"es\"}");
        // These names match what lo_instalado collects: a ".old" copy, a partial beside a binary
        // with sixteen hex digits, and a partial in the block folder.
        escribir_archivo(juego / "hub.exe.old", "hub anterior");
        escribir_archivo(juego / "vkrt.dll.0123456789abcdef.part", "a medias");
        escribir_archivo(juego / "blocks/00000007.vkb.fedcba9876543210.part", "a medias");
        // The record and the block folder's index.vk must be present, since desinstalar reads the
        // record and lists the blocks from the local manifest copy.
        ASSERT_TRUE(fs::exists(juego / ".vk_install.json"));
        ASSERT_TRUE(fs::exists(juego / "blocks/index.vk"));
    }

    Resultado<InformeDesinstalacion> desinstalar_juego() {
        return desinstalar(juego, progreso, s.servicios());
    }

    prueba::ServidorPrueba srv;
    prueba::DepositoDePrueba deposito{srv};
    prueba::ServiciosDePrueba s;
    prueba::ProgresoDePrueba progreso;
    prueba::CarpetaTemporal tmp;
    // juego lies inside the temporary folder, so other tests can point links at siblings outside
    // it.
    fs::path juego = tmp / "juego";
};

TEST_F(Desinstalar, BorraLoInstaladoYConservaLoDelJugador) {
    // The player's files sit everywhere: in new folders, inside blocks and setting, and under a
    // name close to an installed one, "hub.exe.bak".
    Arbol del_jugador = {{"saves/partida1.sav", "nivel 9"},
                         {"screenshot/captura.png", "png"},
                         {"blocks/notas.txt", "mis notas"},
                         {"setting/mio.cfg", "x=2"},
                         {"hub.exe.bak", "copia del jugador"}};
#ifndef _WIN32
    // Where names differ by case only, this is not a block (on Windows it is the block itself).
    del_jugador.insert({"blocks/00000001.VKB", "mayúsculas: no es del almacén"});
#endif
    for (const auto& [nombre, contenido] : del_jugador)
        escribir_archivo(juego / nombre, contenido);

    auto r = desinstalar_juego();
    ASSERT_TRUE(r) << r.error().completo();
    // After the run, the tree must hold exactly the player's files.
    EXPECT_EQ(arbol(juego), del_jugador);
    std::vector<std::string> nombres;
    for (const auto& [nombre, contenido] : del_jugador)
        nombres.push_back(nombre);
    // conservados is sorted and Arbol is a sorted map, so their orders match.
    EXPECT_EQ(r->conservados, nombres);
    EXPECT_EQ(r->total_conservados, del_jugador.size());
    EXPECT_FALSE(r->carpeta_borrada);
    // 3 binaries, hub.exe.old, 1 partial beside them, 4 blocks, 1 partial, index.vk,
    // idioma.json, the record.
    EXPECT_EQ(r->borrados, 13u);
    const auto eventos = progreso.eventos();
    ASSERT_FALSE(eventos.empty());
    for (const auto& e : eventos)
        EXPECT_EQ(e.fase, "desinstalar");
    // The last event carries the full count as both done and total.
    EXPECT_EQ(eventos.back().bajado, 13u);
    EXPECT_EQ(eventos.back().total, 13u);
}

TEST_F(Desinstalar, SinNadaDelJugadorSeVaLaCarpetaEntera) {
    // With only installed files present, every folder empties and the install folder itself is
    // removed.
    auto r = desinstalar_juego();
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_TRUE(r->conservados.empty());
    EXPECT_TRUE(r->carpeta_borrada);
    EXPECT_FALSE(fs::exists(juego));
}

TEST_F(Desinstalar, LoQueNoEsUnaInstalacionSeRechazaSinTocar) {
    prueba::VariablesDePrueba variables;
    struct Caso {
        std::string nombre;
        std::function<fs::path()> preparar;
        std::string mensaje;
    };
    const std::vector<Caso> casos = {
        {"sin registro",
         [&] {
             fs::remove(juego / ".vk_install.json");
             return juego;
         },
         "no hay una instalación en"},
        {"registro inválido",
         [&] {
             escribir_archivo(juego / ".vk_install.json", "{\"version\": 7.0}");
             return juego;
         },
         "no hay una instalación en"},
        {"el perfil",
         [&] {
             // HOME is set to the install folder itself, which counts as the profile.
             variables.fijar("HOME", juego.string());
             return juego;
         },
         "es la carpeta del perfil"},
        {"sobre el perfil",
         [&] {
             // A profile below the install folder makes that folder refused, since it holds the
             // profile.
             variables.fijar("USERPROFILE", (juego / "usuario").string());
             return juego;
         },
         "es la carpeta del perfil"},
        {"la raíz", [&] { return juego.root_path(); }, "es la raíz de una unidad"},
        {"sin carpeta", [&] { return fs::path(); }, "falta la carpeta"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case prepares its own condition. The run must fail with the reason in its message,
        // with neither the tree nor the count of recorded removals changed.
        const fs::path carpeta = c.preparar();
        const Arbol antes = arbol(juego);
        const std::size_t borrados = s.archivos.borrados().size();
        auto r = desinstalar(carpeta, progreso, s.servicios());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().completo().find(c.mensaje), std::string::npos) << r.error().completo();
        EXPECT_EQ(arbol(juego), antes);
        EXPECT_EQ(s.archivos.borrados().size(), borrados);
    }
}

TEST_F(Desinstalar, UnEnlaceSeBorraComoEnlaceSinTocarSuDestino) {
    // The hub replaced by a link to a file outside, and "setting" by a link to a folder
    // outside that holds a file of the same name as the binary.
    escribir_archivo(tmp / "fuera/hub.exe", "ajeno");
    escribir_archivo(tmp / "fuera/setting/wndpos.dat", "ajeno");
    fs::remove(juego / "hub.exe");
    std::error_code ec;
    fs::create_symlink(tmp / "fuera/hub.exe", juego / "hub.exe", ec);
    // The test is skipped where links cannot be created, as on Windows without the needed rights.
    if (ec) GTEST_SKIP() << "sin enlaces simbólicos aquí: " << ec.message();
    fs::remove_all(juego / "setting");
    // With "setting" a link, sin_enlaces_hasta drops "setting/wndpos.dat" from the list, so the
    // file outside of the same name is not reached.
    fs::create_directory_symlink(tmp / "fuera/setting", juego / "setting");

    auto r = desinstalar_juego();
    ASSERT_TRUE(r) << r.error().completo();
    // symlink_status checks that the link itself is gone, not only its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(juego / "hub.exe")));
    // The "setting" link stays, because quitar_carpetas_vacias skips links. The recursive count
    // does not follow it, so it is reported as one entry.
    EXPECT_EQ(r->conservados, std::vector<std::string>{"setting"});
    // The targets outside keep their contents.
    EXPECT_EQ(arbol(tmp / "fuera"),
              (Arbol{{"hub.exe", "ajeno"}, {"setting/wndpos.dat", "ajeno"}}));
}

TEST_F(Desinstalar, UnArchivoEnUsoSeDiceAntesDeBorrarNadaYOtraPasadaTermina) {
    // The first of the files removed, one in the middle and the record, which goes last.
    for (const char* retenido : {"hub.exe", "blocks/00000002.vkb", ".vk_install.json"}) {
        SCOPED_TRACE(retenido);
        const Arbol antes = arbol(juego);
        s.archivos.retener(juego / retenido, prueba::Retencion::bloqueado);
        auto r = desinstalar_juego();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().completo().starts_with(std::string(retenido) +
                                                     ": en uso y no se pudo apartar ("))
            << r.error().completo();
        EXPECT_TRUE(r.error().completo().ends_with(
            "cerra el juego y el launcher                                  e intenta de nuevo"));
        // No file was removed, even when the held file is last in the order.
        EXPECT_TRUE(s.archivos.borrados().empty());
        EXPECT_EQ(arbol(juego), antes);
        // Released so that the next case and the final run start with nothing held.
        s.archivos.soltar(juego / retenido);
    }

    // With every file released, a run over the untouched folder completes and removes the folder.
    auto otra = desinstalar_juego();
    ASSERT_TRUE(otra) << otra.error().completo();
    EXPECT_TRUE(otra->carpeta_borrada);
}

// A file taken between the check and its removal (the game started meanwhile) still stops the
// run with the record in place, so a second run finishes.
TEST_F(Desinstalar, UnArchivoTomadoTrasComprobarDejaElRegistroParaOtraPasada) {
    // al_quitar lets the check pass and fails only at removal, after earlier entries are gone.
    s.archivos.retener(juego / "blocks/00000001.vkb", prueba::Retencion::al_quitar);
    auto r = desinstalar_juego();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("blocks/00000001.vkb: en uso"))
        << r.error().completo();
    EXPECT_TRUE(fs::exists(juego / ".vk_install.json"));
    // hub.exe, earlier in the order, is already gone while the record stays for another run.
    EXPECT_FALSE(fs::exists(juego / "hub.exe"));

    s.archivos.soltar(juego / "blocks/00000001.vkb");
    // The second run reads the record that survived and removes the rest.
    auto otra = desinstalar_juego();
    ASSERT_TRUE(otra) << otra.error().completo();
    EXPECT_TRUE(otra->carpeta_borrada);
}

}  // namespace
}  // namespace vk
