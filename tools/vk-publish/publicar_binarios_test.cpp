/*
 * Tests publicar_binarios on the sample binaries written into a temporary bin folder, with a key
 * pair generated for each test. It covers the name rules, a first publish and its signed manifest,
 * a dry run after changes followed by the real run, the forward-only version, refused names, and,
 * when VK_KEYS_DIR is set, the build's own keys.
 */
#include "publicar_binarios.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"
#include "base/confianza.hpp"
#include "binarios/lista.hpp"
#include "firmar.hpp"
#include "muestra.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// Names that pass: a subfolder key, a space and ampersand, a hub.exe under d12/, and an extension
// that only begins like a refused one.
TEST(MotivoNoBinario, LasMismasReglasQueElInstalador) {
    const char* binarios[] = {"hub.exe", "setting/OptionSet.dat", "Vorn & Kethe.exe", "d12/hub.exe",
                              "data.pk2x"};
    for (const char* k : binarios)
        EXPECT_EQ(motivo_no_binario(k), std::nullopt) << k;
    // Refused: the depot's manifest files, reserved folders in any case, "." and ".." segments, a
    // drive-letter colon, case variants such as HUB.EXE, a trailing dot, a Windows device name and
    // a backslash.
    const char* no[] = {"index.vk",
                        "binarios.json",
                        "binarios.json.firma",
                        "VornAndKethe.exe",
                        "Blocks/x.bin",
                        "temp/log.txt",
                        "SCREENSHOT/a.png",
                        "data.PK2",
                        "d12/blocks/00000000.vkb",
                        "a/../b",
                        "c:x",
                        "./hub.exe",
                        "Index.vk",
                        "vornandkethe.exe",
                        "HUB.EXE",
                        "hub.exe.",
                        "con.txt",
                        "setting\\evil.cfg"};
    for (const char* k : no)
        EXPECT_NE(motivo_no_binario(k), std::nullopt) << k;
}

// Each test gets its own temporary folder holding bin with the sample, the depot path (not yet
// created) and a keys folder with ci.pem and ci.pub.
struct Binarios : ::testing::Test {
    prueba::CarpetaTemporal tmp;
    fs::path bin = tmp / "bin";
    fs::path deposito = tmp / "deposito";
    ClavePublica publica{};

    void SetUp() override {
        ASSERT_TRUE(escribir_muestra(bin));
        auto pub = generar_par(tmp / "claves", "ci");
        ASSERT_TRUE(pub);
        publica = *pub;
    }
    // A dry run is given an empty key path, which works only because the key is not read in a dry
    // run.
    OpcionesBinarios opciones(bool simulacro = false) const {
        return {bin, deposito, simulacro ? fs::path() : tmp / "claves" / "ci.pem", simulacro};
    }
};

TEST_F(Binarios, CopiaYFirmaLosPines) {
    auto inf = publicar_binarios(opciones());
    ASSERT_TRUE(inf) << fmt::format("{:#}", inf.error());
    // On a first publish every sample file counts as new.
    EXPECT_EQ(inf->ficheros, kNombresDeMuestra.size());
    EXPECT_EQ(contar(inf->objetos).nuevos, kNombresDeMuestra.size());

    const auto texto = leer_archivo(deposito / "binarios.json");
    const auto firma = leer_archivo(deposito / "binarios.json.firma");
    ASSERT_TRUE(texto && firma);
    // The signature verifies against the public key generar_par returned, so the manifest was
    // signed with ci.pem.
    EXPECT_TRUE(verificar_firma(publica, *texto, *firma));

    const auto m = nlohmann::ordered_json::parse(*texto);
    // Exactly the members pines, tamanos and version; ordered_json keeps the file's member order,
    // so the sorted check below sees the names as written.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m["version"], 1);  // the first
    std::vector<std::string> nombres;
    for (const auto& [nombre, pin] : m["pines"].items()) {
        nombres.push_back(nombre);
        EXPECT_EQ(pin, blake3_hex(contenido_de_muestra(nombre)));
        EXPECT_EQ(m["tamanos"][nombre], contenido_de_muestra(nombre).size());
        EXPECT_EQ(leer_archivo(deposito / nombre), contenido_de_muestra(nombre));
    }
    EXPECT_EQ(nombres.size(), kNombresDeMuestra.size());
    EXPECT_TRUE(std::is_sorted(nombres.begin(), nombres.end()));
    // A file in a subfolder of bin is keyed with "/".
    EXPECT_NE(std::find(nombres.begin(), nombres.end(), "setting/wndpos.dat"), nombres.end());
    // The development pins match: no note about them.
    if (pines_de_desarrollo()) {
        // The development pins match the sample, so no warning is expected.
        EXPECT_TRUE(inf->avisos.empty());
    }
}

TEST_F(Binarios, SimulacroYCambios) {
    ASSERT_TRUE(publicar_binarios(opciones()));
    // Kept to show later that the real run leaves an unchanged file untouched.
    const auto hora = fs::last_write_time(deposito / "hub.exe");

    // One file changed, one added in a subfolder and one removed, then a dry run.
    escribir_archivo(bin / "vkrt.dll", "nueva versión");
    escribir_archivo(bin / "setting/extra.dat", "x");
    fs::remove(bin / "clientcfg.dat");
    const auto antes = leer_archivo(deposito / "binarios.json");
    auto sim = publicar_binarios(opciones(true));
    ASSERT_TRUE(sim);
    std::vector<std::pair<std::string, Cambio>> distintos;
    for (const auto& c : sim->objetos) {
        if (c.cambio != Cambio::igual) distintos.emplace_back(c.key, c.cambio);
    }
    // Unchanged names are filtered out; the removal comes last because removals are appended after
    // every listed file.
    EXPECT_EQ(distintos, (std::vector<std::pair<std::string, Cambio>>{
                             {"setting/extra.dat", Cambio::nuevo},
                             {"vkrt.dll", Cambio::cambiado},
                             {"clientcfg.dat", Cambio::quitado},
                         }));
    EXPECT_TRUE(sim->manifest_cambia);
    // The dry run leaves both the manifest and the removed binary's file in the depot as they
    // were.
    EXPECT_EQ(leer_archivo(deposito / "binarios.json"), antes);
    EXPECT_TRUE(fs::exists(deposito / "clientcfg.dat"));

    auto real = publicar_binarios(opciones());
    ASSERT_TRUE(real);
    // The real run removes clientcfg.dat from the depot and places the new vkrt.dll.
    EXPECT_FALSE(fs::exists(deposito / "clientcfg.dat"));
    EXPECT_EQ(leer_archivo(deposito / "vkrt.dll"), "nueva versión");
    // Same modification time: hub.exe's bytes matched, so its file was not rewritten.
    EXPECT_EQ(fs::last_write_time(deposito / "hub.exe"), hora);
    // vkrt.dll no longer matches this build's compiled-in pin: the publisher is told.
    if (pines_de_desarrollo()) {
        // Exactly one warning, for the one file whose bytes changed.
        ASSERT_EQ(real->avisos.size(), 1u);
        EXPECT_TRUE(real->avisos[0].starts_with("vkrt.dll: no coincide con el pin compilado"));
    }
    const auto m = nlohmann::json::parse(*leer_archivo(deposito / "binarios.json"));
    EXPECT_EQ(m["pines"]["vkrt.dll"], blake3_hex("nueva versión"));
    EXPECT_EQ(m["tamanos"]["vkrt.dll"], std::string("nueva versión").size());
    EXPECT_FALSE(m["pines"].contains("clientcfg.dat"));
    EXPECT_EQ(m["version"], 2);  // without --version: the next one, as something changed
}

// Installers refuse a binaries version below the one they applied, and other pins under it:
// so does the publisher, before a binary is put in place. Without --version a run that changes
// nothing keeps the version, and one that changes something takes the next.
TEST_F(Binarios, LaVersionSoloVaHaciaDelante) {
    // Publishes version 5, then runs without --version; that run changes nothing and must leave
    // the manifest byte for byte. Then 5 is given again with the same content, which is accepted.
    auto o = opciones();
    o.version = 5;
    ASSERT_TRUE(publicar_binarios(o));
    const auto antes = leer_archivo(deposito / "binarios.json");
    ASSERT_TRUE(publicar_binarios(opciones()));  // nothing changed: still version 5
    EXPECT_EQ(leer_archivo(deposito / "binarios.json"), antes);
    ASSERT_TRUE(publicar_binarios(o));  // the same, given again

    escribir_archivo(bin / "vkrt.dll", "otra");
    // With vkrt.dll changed, a lower version and the same version are both refused with these
    // exact messages.
    for (const auto& [version, mensaje] : std::vector<std::pair<std::uint64_t, std::string>>{
             {4,
              "--version 4: binarios.json ya es la versión 5, y una versión publicada no "
              "vuelve atrás; para deshacer una publicación, publica los binarios anteriores "
              "con la versión 6"},
             {5,
              "--version 5: binarios.json ya es la versión 5 con otro contenido; publica con "
              "la versión 6"}}) {
        o.version = version;
        auto r = publicar_binarios(o);
        ASSERT_FALSE(r) << version;
        EXPECT_EQ(fmt::format("{:#}", r.error()), mensaje);
        // Neither refusal touches the depot: the manifest and the old vkrt.dll remain, so the
        // check comes before any binary is placed.
        EXPECT_EQ(leer_archivo(deposito / "binarios.json"), antes);
        EXPECT_EQ(leer_archivo(deposito / "vkrt.dll"), contenido_de_muestra("vkrt.dll"));
    }
    // Without --version and with a change, the run takes the next version after 5.
    ASSERT_TRUE(publicar_binarios(opciones()));
    EXPECT_EQ(nlohmann::json::parse(*leer_archivo(deposito / "binarios.json"))["version"], 6);
}

TEST_F(Binarios, RechazaNombresQueElInstaladorNoBajaria) {
    // A folder named Temp with a capital letter is still refused, and the reason names temp/.
    escribir_archivo(bin / "Temp/log.txt", "x");
    auto r = publicar_binarios(opciones());
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              "\"Temp/log.txt\": el instalador no lo bajaría como binario (las keys que empiezan "
              "por temp/ no son binarios)");
    // The depot folder is never created when a name is refused.
    EXPECT_FALSE(fs::exists(deposito));

    // Two names that Windows takes for one file.
    fs::remove_all(bin / "Temp");
    // Two names that differ only in case.
    escribir_archivo(bin / "extra.dll", "x");
    escribir_archivo(bin / "EXTRA.dll", "y");
    r = publicar_binarios(opciones());
    ASSERT_FALSE(r);
    EXPECT_TRUE(fmt::format("{:#}", r.error())
                    .ends_with(": el instalador no lo bajaría como binario (en Windows es el mismo "
                               "fichero que otro de la carpeta)"))
        << fmt::format("{:#}", r.error());
    EXPECT_FALSE(fs::exists(deposito));
}

TEST(BinariosConLaClaveDelBuild, VerificaConLaClaveCiCompilada) {
    // Needs a folder holding this build's ci.pem and repo.pem; the test is skipped otherwise.
    const char* dir = std::getenv("VK_KEYS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "VK_KEYS_DIR no está definido";
    prueba::CarpetaTemporal tmp;
    ASSERT_TRUE(escribir_muestra(tmp / "bin"));
    auto inf = publicar_binarios({tmp / "bin", tmp / "dep", fs::path(dir) / "ci.pem", false});
    ASSERT_TRUE(inf);
    // The test expects the report to name the compiled-in CI key as the signer.
    EXPECT_EQ(inf->clave, clave_ci());
    const auto m = leer_archivo(tmp / "dep/binarios.json");
    const auto f = leer_archivo(tmp / "dep/binarios.json.firma");
    ASSERT_TRUE(m && f);
    EXPECT_TRUE(verificar_firma(clave_ci(), *m, *f));
    // The signature does not verify with the repo key, so the two roles' keys differ.
    EXPECT_FALSE(verificar_firma(clave_repo(), *m, *f));

    // The other role's key of this build is a mistake, refused before anything is written.
    const fs::path repo_pem = fs::path(dir) / "repo.pem";
    // Uses a separate depot folder, so the check that nothing was created is not confused by the
    // first run.
    auto r = publicar_binarios({tmp / "bin", tmp / "otro", repo_pem, false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(),
              repo_pem.string() +
                  ": es la clave del repo de este build; binarios.json se firma con la del CI");
    EXPECT_FALSE(fs::exists(tmp / "otro"));
}

}  // namespace
}  // namespace vk::publicar
