#include "comandos/instala.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/blake3.hpp"
#include "binarios/lista.hpp"
#include "bloques/copia_local.hpp"
#include "comandos/consulta.hpp"
#include "comandos/verifica.hpp"
#include "lib/configuracion.hpp"
#include "plataforma/acceso_directo.hpp"

namespace vk {
namespace {

using prueba::AplicacionDePrueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

// The development sample binaries' content: what the build's pins were made from.
std::string muestra(std::string_view nombre) {
    const std::string linea = fmt::format("Vorn & Kethe development build: {}\n", nombre);
    std::string salida;
    for (int i = 0; i < 2048; ++i)
        salida += linea;
    return salida;
}

// A depot on a loopback server signed with the build's development key: four blocks and the
// fourteen sample binaries. The environment points the command at it, the installer's data
// folder and the desktop at temporary folders.
class Instala : public ::testing::Test {
  protected:
    void SetUp() override {
        firmante = prueba::FirmanteDePrueba::de_la_compilacion("repo");
        if (!firmante) GTEST_SKIP() << "sin la clave de desarrollo (VK_KEYS_DIR)";
        v.fijar("VK_DEPOT_BASE", srv.base())
            .fijar("VK_TIGRIS_BASE", std::nullopt)
            .fijar("VK_BLOQUES_BASE", std::nullopt)
            .fijar("VK_LIGERO_BASE", std::nullopt)
            .fijar("VK_MAX_BLOCKS", std::nullopt)
            .fijar("APPDATA", (casa / "AppData").string())
            .fijar("USERPROFILE", (casa / "perfil").string());
        fs::create_directories(casa / "perfil" / "Desktop");
        deposito.bloques(4, 30'000);
        const ManifestPublicado m = deposito.manifest(6);
        srv.poner("blocks/index.vk", m.bytes);
        srv.poner("blocks/index.vk.firma", firmante->firmar(m.bytes));
        // As vk-publish publishes them: every binary pinned by the signed binaries manifest.
        auto ci = prueba::FirmanteDePrueba::de_la_compilacion("ci");
        if (!ci) GTEST_SKIP() << "sin la clave de desarrollo (VK_KEYS_DIR)";
        Json pines = Json::object();
        for (std::string_view nombre : kBinariosPorDefecto) {
            srv.poner(std::string(nombre), muestra(nombre));
            pines[std::string(nombre)] = blake3_hex(muestra(nombre));
        }
        srv.poner("hub.exe", muestra("hub.exe"));
        srv.poner("vk-session.exe", muestra("vk-session.exe"));
        const std::string manifiesto = Json{{"pines", pines}}.dump();
        srv.poner("binarios.json", manifiesto);
        srv.poner("binarios.json.firma", ci->firmar(manifiesto));
    }

    std::expected<FinInstala, std::string> instalar_en(const fs::path& carpeta,
                                                       std::string_view cliente = "hd",
                                                       std::string_view idioma = "es") {
        return instala(carpeta.string(), idioma, cliente, app, s.servicios());
    }
    // USERPROFILE's desktop, or on Windows the one the system names.
    fs::path atajo() const { return *carpeta_escritorio() / nombre_acceso_directo(); }

    prueba::ServidorPrueba srv;
    prueba::DepositoDePrueba deposito{srv};
    std::optional<prueba::FirmanteDePrueba> firmante;
    prueba::VariablesDePrueba v;
    prueba::ServiciosDePrueba s;
    prueba::CarpetaTemporal casa;
    prueba::CarpetaTemporal dir;
    AplicacionDePrueba app;
};

TEST_F(Instala, CarpetaNuevaYDespuesAlDia) {
    const Resumen antes = consultar(dir.ruta().string(), "hd", s.servicios());
    ASSERT_EQ(antes.estado, "nuevo");

    auto r = instalar_en(dir.ruta());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::con_acceso);
    auto fases = app.fases();
    std::erase(fases, "blocks");  // the ticker's cycles, as many as the blocks took
    std::vector<std::string> esperadas(14, "binaries");
    esperadas.push_back("done");
    EXPECT_EQ(fases, esperadas);
    const auto cargas = app.payloads();
    const Json done = *std::find_if(cargas.begin(), cargas.end(),
                                    [](const Json& p) { return p["fase"] == "done"; });
    EXPECT_EQ(done["bajado"], antes.bytes);  // the status query's figure is the run's total
    EXPECT_EQ(done["total"], antes.bytes);
    EXPECT_TRUE(app.avisos().empty());

    for (std::uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n));
    }
    EXPECT_EQ(leer_archivo(dir / "setting" / "wndpos.dat"), muestra("setting/wndpos.dat"));
    EXPECT_EQ(leer_archivo(dir / "idioma.json"), "{\n  \"idioma\": \"es\"\n}\n");
    EXPECT_EQ(leer_archivo(casa / "AppData" / "Vorn & Kethe" / "install.json"),
              "{\n  \"cliente\": \"hd\"\n}");
    EXPECT_TRUE(fs::exists(atajo()));
    EXPECT_EQ(consultar(dir.ruta().string(), "hd", s.servicios()).estado, "aldia");

    // Again on the up-to-date folder: no event, the record untouched; the language file, the
    // client memory and the shortcut are made again.
    const fs::path registro = dir / ".vk_install.json";
    const auto texto_registro = leer_archivo(registro);
    const auto hora_registro = fs::last_write_time(registro);
    fs::remove(atajo());
    AplicacionDePrueba otra;
    r = instala(dir.ruta().string(), "tr", "hd", otra, s.servicios());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::con_acceso);
    EXPECT_EQ(otra.payloads().size(), otra.avisos().size());  // no event but the notice
    EXPECT_EQ(leer_archivo(registro), texto_registro);
    EXPECT_EQ(fs::last_write_time(registro), hora_registro);
    EXPECT_EQ(leer_archivo(dir / "idioma.json"), "{\n  \"idioma\": \"tr\"\n}\n");
    EXPECT_TRUE(fs::exists(atajo()));
}

// A front that answers on a port learns which folder this process installed and what its hub
// must hold: only that hub may be started from there.
TEST_F(Instala, LaCustodiaAnotaLaCarpetaYElPinDelHub) {
    app.con_custodia = true;
    EXPECT_FALSE(app.custodia()->carpeta_del_hub(dir.ruta().string()));
    auto r = instalar_en(dir.ruta());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(app.custodia()->carpeta_del_hub(dir.ruta().string() + "/"), dir.ruta());
    escribir_archivo(dir / "hub.exe", "otro hub");
    EXPECT_FALSE(app.custodia()->carpeta_del_hub(dir.ruta().string()));
}

TEST_F(Instala, SinAccesoDirectoResuelveFalseTrasUnAviso) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: en Windows el escritorio es la carpeta conocida del sistema";
#endif
    ASSERT_TRUE(instalar_en(dir.ruta()));

    struct Caso {
        std::optional<std::string> perfil;
        std::string aviso;
    };
    const std::string sin_escritorio = (casa / "sin escritorio").string();
    fs::create_directories(sin_escritorio);
    const Caso casos[] = {
        {std::nullopt, "no se pudo crear el acceso directo (USERPROFILE no está definido)"},
        {sin_escritorio,
         fmt::format("no se pudo crear el acceso directo (WScript.Shell devolvió error creando {})",
                     (fs::path(sin_escritorio) / "Desktop" / nombre_acceso_directo()).string())},
    };
    for (const Caso& c : casos) {
        v.fijar("USERPROFILE", c.perfil);
        AplicacionDePrueba otra;
        auto r = instala(dir.ruta().string(), "es", "hd", otra, s.servicios());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, FinInstala::sin_acceso);
        EXPECT_EQ(otra.avisos(), std::vector<std::string>{c.aviso});
    }
}

// The client memory that cannot be written is a notice; the install still counts as done.
TEST_F(Instala, ClienteQueNoSePuedeRecordar) {
    escribir_archivo(casa / "AppData", "un fichero, no una carpeta");
    auto r = instalar_en(dir.ruta());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::con_acceso);
    auto avisos = app.avisos();
#ifdef _WIN32
    // The installer's copy for the installed-apps entry lives in the same unwritable folder.
    std::erase_if(avisos, [](const std::string& a) {
        return a.starts_with("no se pudo anotar el juego en los programas instalados");
    });
#endif
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_TRUE(avisos[0].starts_with("no se pudo recordar el cliente elegido (crear "))
        << avisos[0];
    EXPECT_EQ(app.fases().back(), "aviso");
}

// Without hub.exe on the depot: the notice comes before any progress; the pipeline runs to
// "done" and then fails because a file needed to play is not published. Nothing after the
// pipeline runs.
TEST_F(Instala, DepotSinHub) {
    srv.quitar("hub.exe");
    fs::remove(atajo());  // on Windows the desktop is the system's, shared by every test
    auto r = instalar_en(dir.ruta());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "el servidor de descargas no esta publicando 1 fichero(s) que hacen falta para"
              "                  jugar: hub.exe. No se arregla reintentando \u2014 hay que "
              "publicarlos.");
    const auto fases = app.fases();
    EXPECT_EQ(fases.front(), "aviso");
    EXPECT_EQ(fases.back(), "done");
    EXPECT_EQ(app.avisos(), std::vector<std::string>{"el repo no publica \u00abhub.exe\u00bb"});
    EXPECT_FALSE(fs::exists(dir / "idioma.json"));
    EXPECT_FALSE(fs::exists(atajo()));

    // With the folder otherwise complete there is no work: no pipeline, and without the hub
    // no shortcut.
    AplicacionDePrueba otra;
    r = instala(dir.ruta().string(), "es", "hd", otra, s.servicios());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::sin_acceso);
    EXPECT_EQ(otra.avisos(), (std::vector<std::string>{"el repo no publica \u00abhub.exe\u00bb",
                                                       "sin el hub no se crea el acceso directo"}));
    EXPECT_EQ(otra.fases(), (std::vector<std::string>{"aviso", "aviso"}));
    EXPECT_TRUE(fs::exists(dir / "idioma.json"));
}

// Pause while the blocks arrive: every transfer stops within a second, the run ends paused
// (no failure, no notice, nothing after the pipeline), the partial files stay; the next run
// resumes each one with a byte range and finishes.
TEST_F(Instala, PausaYReanudacion) {
    v.fijar(kVarLimiteDescarga, std::nullopt);
    using namespace std::chrono_literals;
    for (std::uint32_t n = 0; n < 4; ++n)
        srv.programar(deposito.key(n), {.goteo_bytes = 1000, .goteo_pausa = 20ms});
    EXPECT_FALSE(app.control().pausar()) << "nothing runs yet";

    // On the real clock: the test clock's ticker would run the trickle's time out at once.
    const Servicios reales{reloj_del_sistema(), s.bitacora, s.archivos};
    std::expected<FinInstala, std::string> r = std::unexpected("sin terminar");
    std::thread instalacion([&] { r = instala(dir.ruta().string(), "es", "hd", app, reales); });
    const auto limite = std::chrono::steady_clock::now() + 30s;
    auto en_camino = [&] {
        for (std::uint32_t n = 0; n < 4; ++n)
            if (srv.peticiones(deposito.key(n)) == 0) return false;
        return true;
    };
    while (!en_camino() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(150ms);
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.control().pausar());
    instalacion.join();
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 1s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::en_pausa);
    EXPECT_EQ(app.avisos(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "idioma.json"));
    EXPECT_FALSE(fs::exists(dir / ".vk_install.json"));
    std::map<std::string, std::uintmax_t> guardados;  // block key: bytes kept
    for (const auto& e : fs::directory_iterator(dir / "blocks")) {
        const std::string nombre = e.path().filename().string();
        if (!nombre.ends_with(".part")) continue;
        guardados["blocks/" + nombre.substr(0, nombre.find(".vkb") + 4)] = e.file_size();
    }
    ASSERT_EQ(guardados.size(), 4u);
    for (const auto& [key, tam] : guardados) {
        EXPECT_GT(tam, 0u) << key;
        EXPECT_LT(tam, 30'000u) << key;
    }

    r = instalar_en(dir.ruta());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, FinInstala::con_acceso);
    for (const auto& [key, tam] : guardados) {
        EXPECT_EQ(srv.registro(key).back().cabecera("Range"), fmt::format("bytes={}-", tam)) << key;
    }
    for (std::uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n));
}

// A verify's repair downloads under the same speed limit as an install: the holds that pay
// for a damaged block's bytes show on the clock.
TEST_F(Instala, LaReparacionDeVerificaObedeceAlLimite) {
    v.fijar(kVarLimiteDescarga, std::nullopt);
    ASSERT_TRUE(instalar_en(dir.ruta()));
    escribir_archivo(ruta_bloque_local(dir.ruta(), 2), std::string(30'000, 'x'));
    const auto antes = s.reloj.pausas().size();
    app.control().fijar_limite(10'000);
    auto r = verifica(dir.ruta().string(), "hd", app, s.servicios());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->reparados, std::vector<std::string>{"blocks/00000002.vkb"});
    EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), 2)), deposito.contenido(2));
    Reloj::Duracion retenido{};
    const auto pausas = s.reloj.pausas();
    for (std::size_t i = antes; i < pausas.size(); ++i)
        retenido += pausas[i];
    // 30 000 bytes at 10 000 a second, less the quarter-second burst allowed after a quiet spell.
    EXPECT_GE(retenido, std::chrono::milliseconds(2750));
    EXPECT_FALSE(app.control().pausar()) << "the run is over";
}

TEST_F(Instala, Rechazos) {
    // The handle's text as it is; nothing sent, nothing written.
    auto r = instalar_en(dir.ruta(), "xx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cliente desconocido: xx");

    // A block that cannot be had: the pipeline's error in full form; nothing after it runs.
    srv.programar_siempre(deposito.key(1), {.estado = 404});
    r = instalar_en(dir.ruta());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "bloque 1: blocks/00000001.vkb: agotados 10 intentos: blocks/00000001.vkb: HTTP "
              "404 Not Found");
    EXPECT_FALSE(fs::exists(dir / "idioma.json"));

    // The plan's error in full form.
    srv.quitar("blocks/index.vk");
    r = instalar_en(dir.ruta());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "descargar el manifest del repo: blocks/index.vk: agotados 10 intentos: "
              "blocks/index.vk: HTTP 404 Not Found");
}

}  // namespace
}  // namespace vk
