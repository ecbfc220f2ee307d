#include "binarios/lista.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/citar.hpp"
#include "base/confianza.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::ServiciosDePrueba;
using prueba::ServidorPrueba;
using Nombres = std::vector<std::string>;

const std::string kPinA(64, 'a');
const std::string kPinB(64, 'b');

// --- Which keys are binaries, and the list of names --------------------------------------

TEST(EsBinario, Tabla) {
    const char* si[] = {"hub.exe",          "setting/OptionSet.dat",
                        "Vorn & Kethe.exe", "d12/hub.exe",
                        "data.pk2x",        "blocks",
                        "sub/blocks/x",     "a/b/c.dll",
                        "tempo/x",          "console.dll",
                        "com10.dll",        "lpt0.txt",
                        "a.b/c.d",          "caf\xC3\xA9.dll",
                        "nula.dat",         "hub.exe.bak"};
    for (const char* k : si)
        EXPECT_TRUE(es_binario(k)) << k;
    const std::string no[] = {
        // game data, screenshots and logs, whatever the case
        "blocks/00000000.vkb", "Blocks/x.bin", "BLOCKS/index.vk", "d12/blocks/00000000.vkb",
        "D12/Blocks/index.vk", "screenshot/a.png", "Screenshot/b.png", "temp/log.txt",
        "Temp/log.txt", "data.pk2", "data.PK2", "x/y.Pk2",
        // the four reserved names, whatever the case
        "index.vk", "binarios.json", "binarios.json.firma", "VornAndKethe.exe", "Index.vk",
        "vornandkethe.exe", "Binarios.json", "BINARIOS.JSON.FIRMA",
        // folders and unsafe keys
        "sub/", "a/b/", "", "/hub.exe", "\\hub.exe", "c:hub.exe", "./hub.exe", "a/../b", "a\\..\\b",
        "..",
        // control characters (a NUL cuts the name where the system opens it) and bad UTF-8
        std::string("hub.exe\0x", 9), std::string("vkrt.dll\0", 9), "a\x01.dll", "a\x7f.dll",
        "a\xC2\x85.dll", "a\xFF.dll", "a\xC3.dll", "hub.exe\n",
        // names Windows takes for another file: backslashes, trailing dots and blanks
        "blocks\\00000000.vkb", "d12\\blocks\\00000000.vkb", "setting\\evil.cfg", "hub.exe.",
        "hub.exe ", "setting./x.dat", "setting /x.dat", "a.dll..",
        // NTFS streams: "hub.exe::$DATA" is hub.exe
        "hub.exe::$DATA", "vkrt.dll:x", "setting/a:b.dat", "a:",
        // devices, with or without extension, in any folder, any case
        "CON", "con.txt", "nul", "NUL.dll", "setting/aux.cfg", "prn", "com1", "COM9.dll",
        "lpt1.txt", "Lpt9", "nul .txt", "com\xC2\xB9.dll",
        // a compiled-in pinned name in another case
        "HUB.EXE", "Hub.exe", "VKRT.dll", "archivemanager.dll", "VK-SESSION.EXE"};
    for (const std::string& k : no)
        EXPECT_FALSE(es_binario(k)) << citar(k);
    EXPECT_EQ(motivo_no_binario("index.vk"), "index.vk es un nombre reservado");
    EXPECT_EQ(motivo_no_binario("hub.exe::$DATA"), "lleva dos puntos");
    EXPECT_EQ(motivo_no_binario("HUB.EXE"), "en Windows es el mismo fichero que hub.exe");
    EXPECT_EQ(motivo_no_binario("setting/aux.cfg"), "\"aux.cfg\" es un dispositivo de Windows");
}

TEST(SinAlias, LasKeysQueWindowsConfundeSeQuitan) {
    // Two spellings of one name: both go, unless one is exactly a pinned name.
    EXPECT_EQ(sin_alias({"a.dll", "A.DLL", "b.dll", "setting/X.cfg", "Setting/x.cfg"}, {}),
              (Nombres{"b.dll"}));
    EXPECT_EQ(sin_alias({"Rasterlib.dll", "rasterlib.dll", "c.dll"}, {"rasterlib.dll"}),
              (Nombres{"rasterlib.dll", "c.dll"}));
    // Exact repeats keep the first.
    EXPECT_EQ(sin_alias({"a.dll", "b.dll", "a.dll"}, {}), (Nombres{"a.dll", "b.dll"}));
    // Against the pins of the manifest: only the exact name stays.
    EXPECT_EQ(lista_de_binarios(Nombres{"Evil.DLL", "evil.dll", "EVIL.dll"}, {"evil.dll"}),
              (Nombres{"evil.dll", "hub.exe", "vk-session.exe"}));
}

TEST(ListaDeBinarios, FiltraEnElOrdenListadoYAnadeElHubYLaSesion) {
    const Resultado<Nombres> listado = Nombres{
        "hub.exe", "Blocks/x.bin", "Temp/log.txt", "data.PK2", "Index.vk", "sub/", "game.cfg"};
    EXPECT_EQ(lista_de_binarios(listado), (Nombres{"hub.exe", "game.cfg", "vk-session.exe"}));

    // Order kept; hub.exe appended after what was listed.
    EXPECT_EQ(lista_de_binarios(Nombres{"vk-session.exe", "b.dll", "a.dll"}),
              (Nombres{"vk-session.exe", "b.dll", "a.dll", "hub.exe"}));
    // A listing of game data only is not empty: the defaults do not stand in for it.
    EXPECT_EQ(lista_de_binarios(Nombres{"blocks/index.vk", "blocks/00000000.vkb"}),
              (Nombres{"hub.exe", "vk-session.exe"}));
}

TEST(ListaDeBinarios, SinListadoLosDocePorDefecto) {
    const Nombres esperado = {"ArchiveManager.dll",
                              "vkrt.dll",
                              "d3d9.dll",
                              "vk-ui.dll",
                              "rasterlib.dll",
                              "Vorn & Kethe.exe",
                              "VornAndKethe.ico",
                              "clientcfg.dat",
                              "setting/ChatBlockList.dat",
                              "setting/QuickSlotOption.dat",
                              "setting/OptionSet.dat",
                              "setting/wndpos.dat",
                              "hub.exe",
                              "vk-session.exe"};
    EXPECT_EQ(lista_de_binarios(Nombres{}), esperado);
    EXPECT_EQ(lista_de_binarios(fallo("ListObjectsV2 HTTP 403 Forbidden")), esperado);
}

// --- Fingerprints and the up-to-date rule --------------------------------------------------

}  // namespace
}  // namespace vk
