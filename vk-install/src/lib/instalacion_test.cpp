#include "lib/instalacion.hpp"

#include <gtest/gtest.h>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "bloques/copia_local.hpp"
#include "origen/descarga.hpp"

namespace vk {
namespace {

using prueba::bytes_de_prueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

// Three binaries and six blocks on a loopback depot, and an install folder beside it.
class Instalar : public ::testing::Test {
  protected:
    Instalar() : origen(*crear_origen(srv.base())) {
        deposito.bloques(6, 50'000);
        binario("hub.exe", bytes_de_prueba(90'000, 101), true);
        binario("vkrt.dll", bytes_de_prueba(120'000, 102), true);
        binario("setting/wndpos.dat", "x=1\n", false);
    }

    void binario(const std::string& nombre, std::string contenido, bool con_pin) {
        srv.poner(nombre, contenido);
        binarios.push_back({nombre, Huella{.tam = contenido.size(), .etag = "e-" + nombre},
                            con_pin ? std::optional(blake3_hex(contenido)) : std::nullopt});
        contenidos[nombre] = std::move(contenido);
    }

    Plan plan(std::uint64_t version = 5) const {
        Plan p = deposito.plan(version);
        p.binarios.binarios_por_bajar = binarios;
        return p;
    }
    std::uint64_t tam_binarios() const {
        std::uint64_t suma = 0;
        for (const auto& b : binarios)
            suma += b.huella.tam;
        return suma;
    }
    Repo repo() const { return prueba::repo_de_prueba(dir.ruta(), origen); }
    Resultado<void> instalar_plan(const Plan& p) {
        return instalar(repo(), p, progreso, s.servicios());
    }
    const prueba::EventoDePrueba* evento_done() const {
        for (const auto& e : eventos) {
            if (e.fase == "done") return &e;
        }
        return nullptr;
    }
    void leer_eventos() { eventos = progreso.eventos(); }

    prueba::CarpetaTemporal dir;
    prueba::ServiciosDePrueba s;
    prueba::ProgresoDePrueba progreso;
    std::vector<prueba::EventoDePrueba> eventos;
    std::vector<BinarioPorBajar> binarios;
    std::map<std::string, std::string> contenidos;
    prueba::ServidorPrueba srv;
    prueba::DepositoDePrueba deposito{srv};
    Origen origen;
};

TEST_F(Instalar, BinariosDeUnoEnUnoLuegoBloquesLuegoRegistroYDone) {
    ASSERT_TRUE(escribir_registro(Marcador{.version = 1,
                                           .binarios = {{"viejo.dll", {.tam = 3, .etag = "v"}},
                                                        {"vkrt.dll", {.tam = 1, .etag = "antes"}}}},
                                  dir.ruta()));
    const Plan p = plan();
    const std::uint64_t total = deposito.tamanos() + tam_binarios();

    ASSERT_TRUE(instalar_plan(p));
    leer_eventos();
    EXPECT_EQ(progreso.fases(),
              (std::vector<std::string>{"binaries", "binaries", "binaries", "blocks", "done"}));
    // Each binary's event comes just before its download, with the bytes done so far.
    EXPECT_EQ(eventos[0].archivo, "hub.exe");
    EXPECT_EQ(eventos[0].bajado, 0u);
    EXPECT_EQ(eventos[1].archivo, "vkrt.dll");
    EXPECT_EQ(eventos[1].bajado, 90'000u);
    EXPECT_EQ(eventos[2].archivo, "setting/wndpos.dat");
    EXPECT_EQ(eventos[2].bajado, 210'000u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(eventos[i].total, total);
        EXPECT_EQ(eventos[i].mbps, 0.0);
    }
    const auto& done = eventos.back();
    EXPECT_EQ(done.fase, "done");
    EXPECT_EQ(done.archivo, "");
    EXPECT_EQ(done.bajado, total);
    EXPECT_EQ(done.total, total);

    for (const auto& [nombre, c] : contenidos)
        EXPECT_EQ(leer_archivo(dir / nombre), c) << nombre;
    for (std::uint32_t n = 0; n < 6; ++n) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n));
    }
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), p.manifest_bytes);
    // The record read afresh: the new version with what it keeps of its manifest, this run's
    // fingerprints over the older ones.
    EXPECT_EQ(
        leer_registro(dir.ruta()),
        (Marcador{.version = 5,
                  .binarios = {{"viejo.dll", {.tam = 3, .etag = "v"}},
                               {"hub.exe", {.tam = 90'000, .etag = "e-hub.exe"}},
                               {"vkrt.dll", {.tam = 120'000, .etag = "e-vkrt.dll"}},
                               {"setting/wndpos.dat", {.tam = 4, .etag = "e-setting/wndpos.dat"}}},
                  .manifest = blake3_hex(p.manifest_bytes),
                  .prefijo = "blocks/"}));
    EXPECT_TRUE(progreso.avisos().empty());
}

TEST_F(Instalar, SoloBinariosReescribeLaCopiaYElRegistro) {
    Plan p = plan(8);
    p.bloques_faltantes.clear();
    ASSERT_TRUE(guardar_manifest_local(dir.ruta(), "{\"copia\":\"anterior\"}"));

    ASSERT_TRUE(instalar_plan(p));
    auto fases = progreso.fases();
    std::erase(fases, "blocks");  // the ticker may or may not get a cycle in
    EXPECT_EQ(fases, (std::vector<std::string>{"binaries", "binaries", "binaries", "done"}));
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), p.manifest_bytes);
    auto registro = leer_registro(dir.ruta());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->version, 8u);
    EXPECT_EQ(registro->binarios.size(), 3u);
    leer_eventos();
    EXPECT_EQ(evento_done()->bajado, tam_binarios());
}

TEST_F(Instalar, UnBinarioQueFallaNoParaLaInstalacion) {
    srv.programar_siempre("vkrt.dll", {.estado = 500});
    const std::string error_vkrt =
        "vkrt.dll: agotados 10 intentos: vkrt.dll: HTTP 500 Internal Server Error";

    auto r = instalar_plan(plan());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "no se pudieron actualizar 1 binario(s) \u2014 vkrt.dll: " + error_vkrt);
    EXPECT_EQ(r.error().causa(), nullptr);

    const auto avisos = progreso.avisos();
    ASSERT_EQ(avisos.size(), 11u);  // one retry notice per failed attempt, then the failure
    EXPECT_EQ(avisos.back(), "no se pudo actualizar vkrt.dll: " + error_vkrt);
    EXPECT_EQ(progreso.fases().back(), "done");
    EXPECT_EQ(leer_archivo(dir / "hub.exe"), contenidos["hub.exe"]);
    EXPECT_EQ(leer_archivo(dir / "setting/wndpos.dat"), contenidos["setting/wndpos.dat"]);
    EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), 5)), deposito.contenido(5));
    auto registro = leer_registro(dir.ruta());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->version, 5u);
    EXPECT_TRUE(registro->binarios.contains("hub.exe"));
    EXPECT_FALSE(registro->binarios.contains("vkrt.dll"));
}

// The two final errors: files needed to play that are not published win over binaries that
// could not be updated; both come after the record and "done", and neither has a cause.
TEST_F(Instalar, ErroresFinales) {
    struct Caso {
        std::vector<std::string> no_publicados;
        bool falla_vkrt;
        std::optional<std::string> error;
    };
    const Caso casos[] = {
        {{"hub.exe", "clientcfg.dat"},
         false,
         "el servidor de descargas no esta publicando 1 fichero(s) que hacen falta para"
         "                  jugar: hub.exe. No se arregla reintentando \u2014 hay que "
         "publicarlos."},
        {{"clientcfg.dat", "d3d9.dll", "Hub.exe", "hub.exe"},
         true,
         "el servidor de descargas no esta publicando 2 fichero(s) que hacen falta para"
         "                  jugar: d3d9.dll \u00b7 hub.exe. No se arregla reintentando \u2014 "
         "hay que publicarlos."},
        {{"clientcfg.dat", "setting/OptionSet.dat"}, false, std::nullopt},
    };
    for (const Caso& c : casos) {
        prueba::CarpetaTemporal carpeta;
        prueba::ProgresoDePrueba p;
        Plan pl = plan();
        pl.binarios.no_publicados = c.no_publicados;
        pl.binarios.binarios_por_bajar.erase(pl.binarios.binarios_por_bajar.begin());  // hub.exe
        if (c.falla_vkrt) srv.programar("vkrt.dll", {.estado = 404}, 10);
        Repo rp = repo();
        rp.carpeta = carpeta.ruta();

        auto r = instalar(rp, pl, p, s.servicios());
        const std::string donde = c.no_publicados.back();
        if (!c.error) {
            EXPECT_TRUE(r) << donde;
        } else {
            ASSERT_FALSE(r) << donde;
            EXPECT_EQ(r.error().completo(), *c.error);
            EXPECT_EQ(r.error().causa(), nullptr);
        }
        EXPECT_EQ(p.fases().back(), "done") << donde;
        EXPECT_TRUE(leer_registro(carpeta.ruta())) << donde;
    }
}

// A block that cannot be had ends the run: no record, no "done"; the binaries that arrived
// stay on disk, unrecorded, for the next plan to check again.
TEST_F(Instalar, BloqueFallidoNiRegistroNiDone) {
    srv.programar_siempre(deposito.key(2), {.estado = 404});
    auto r = instalar_plan(plan());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "bloque 2: blocks/00000002.vkb: agotados 10 intentos: blocks/00000002.vkb: HTTP "
              "404 Not Found");
    EXPECT_FALSE(fs::exists(dir / ".vk_install.json"));
    EXPECT_FALSE(fs::exists(ruta_manifest_local(dir.ruta())));
    const auto fases = progreso.fases();
    ASSERT_GE(fases.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(fases.begin(), fases.begin() + 3),
              (std::vector<std::string>{"binaries", "binaries", "binaries"}));
    EXPECT_EQ(std::ranges::count(fases, "done"), 0);
    EXPECT_EQ(std::ranges::count(fases, "aviso"), 10);  // the block's failed attempts
    EXPECT_EQ(leer_archivo(dir / "vkrt.dll"), contenidos["vkrt.dll"]);
}

TEST_F(Instalar, CarpetaQueNoSePuedeCrear) {
    escribir_archivo(dir / "ocupado", "un fichero, no una carpeta");
    Repo rp = repo();
    rp.carpeta = dir / "ocupado" / "juego";
    auto r = instalar(rp, plan(), progreso, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corto(), "crear la carpeta de instalación");
    ASSERT_NE(r.error().causa(), nullptr);
    EXPECT_TRUE(progreso.eventos().empty());
    EXPECT_TRUE(srv.registro().empty());
}

// A block whose partial file already holds all its bytes (the last run ended between its last
// byte and the rename): with the right digest it is put in place without a request; with one
// wrong byte it is discarded and fetched from byte 0. Either way the install completes and
// the progress never counts the discarded bytes.
TEST_F(Instalar, ParcialCompletoDeUnBloque) {
    for (bool bueno : {true, false}) {
        prueba::CarpetaTemporal carpeta;
        prueba::ProgresoDePrueba p;
        Repo rp = repo();
        rp.carpeta = carpeta.ruta();
        const BlockRef& b = deposito.ref(4);
        std::string guardado = deposito.contenido(4);
        if (!bueno) guardado[b.size / 2] ^= 1;
        escribir_archivo(ruta_parcial(ruta_bloque_local(rp.carpeta, 4), b.hash), guardado);
        const std::size_t antes = srv.registro(deposito.key(4)).size();

        const Plan pl = plan();
        ASSERT_TRUE(instalar(rp, pl, p, s.servicios())) << bueno;
        const auto peticiones = srv.registro(deposito.key(4));
        if (bueno) {
            EXPECT_EQ(peticiones.size(), antes);
        } else {
            ASSERT_EQ(peticiones.size(), antes + 1);
            EXPECT_FALSE(peticiones.back().cabecera("Range"));
        }
        EXPECT_EQ(leer_archivo(ruta_bloque_local(rp.carpeta, 4)), deposito.contenido(4));
        EXPECT_FALSE(fs::exists(ruta_parcial(ruta_bloque_local(rp.carpeta, 4), b.hash)));
        const auto ev = p.eventos();
        const std::uint64_t total = deposito.tamanos() + tam_binarios();
        for (const auto& e : ev)
            EXPECT_LE(e.bajado, total) << e.fase;
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().fase, "done");
        EXPECT_EQ(ev.back().bajado, total);
        EXPECT_EQ(ev.back().total, total);
    }
}

// A pinned binary already holding its pinned content (an earlier run ended before its
// record) is kept without a request; one whose content differs is fetched.
TEST_F(Instalar, BinarioYaEnSuSitioSinRegistrar) {
    escribir_archivo(dir / "hub.exe", contenidos["hub.exe"]);
    std::string otro = contenidos["vkrt.dll"];
    otro[0] ^= 1;
    escribir_archivo(dir / "vkrt.dll", otro);

    ASSERT_TRUE(instalar_plan(plan()));
    EXPECT_EQ(srv.peticiones("hub.exe"), 0u);
    EXPECT_EQ(srv.peticiones("vkrt.dll"), 1u);
    EXPECT_EQ(leer_archivo(dir / "vkrt.dll"), contenidos["vkrt.dll"]);
    auto registro = leer_registro(dir.ruta());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->binarios.at("hub.exe"), (Huella{.tam = 90'000, .etag = "e-hub.exe"}));
    leer_eventos();
    EXPECT_EQ(evento_done()->bajado, deposito.tamanos() + tam_binarios());
}

// With a recorded fingerprint the plan chose the binary because the depot's copy changed:
// a file on disk that matches a pin which did not follow that change is not taken for it.
TEST_F(Instalar, BinarioRegistradoConPinViejoSeBaja) {
    ASSERT_TRUE(escribir_registro(
        Marcador{.version = 4, .binarios = {{"hub.exe", {.tam = 90'000, .etag = "viejo"}}}},
        dir.ruta()));
    std::string viejo = contenidos["hub.exe"];
    viejo[7] ^= 1;  // same size, other content
    escribir_archivo(dir / "hub.exe", viejo);
    Plan p = plan();
    p.registro = leer_registro(dir.ruta());
    p.binarios.binarios_por_bajar[0].pin = blake3_hex(viejo);  // the pin that did not follow

    auto r = instalar_plan(p);
    EXPECT_GE(srv.peticiones("hub.exe"), 1u);
    ASSERT_FALSE(r);  // the depot's bytes fail the stale pin: reported, not recorded
    auto registro = leer_registro(dir.ruta());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->binarios.at("hub.exe").etag, "viejo");
}

// A run the cap cut keeps the copy it found and the version recorded, so the next run goes
// on with the blocks left out; the binaries it fetched are recorded.
TEST_F(Instalar, RecortadoGuardaCopiaYVersion) {
    ASSERT_TRUE(escribir_registro(Marcador{.version = 3, .binarios = {}}, dir.ruta()));
    ASSERT_TRUE(guardar_manifest_local(dir.ruta(), "{\"copia\":\"anterior\"}"));
    escribir_archivo(ruta_bloque_local(dir.ruta(), 40), "de la copia anterior");
    Plan p = plan(5);
    p.registro = leer_registro(dir.ruta());
    p.bloques_faltantes.resize(2);
    p.recortado = true;

    ASSERT_TRUE(instalar_plan(p));
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), "{\"copia\":\"anterior\"}");
    EXPECT_TRUE(fs::exists(ruta_bloque_local(dir.ruta(), 40)));  // not pruned
    EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), 1)), deposito.contenido(1));
    EXPECT_FALSE(fs::exists(ruta_bloque_local(dir.ruta(), 2)));
    auto registro = leer_registro(dir.ruta());
    ASSERT_TRUE(registro);
    EXPECT_EQ(registro->version, 3u);
    EXPECT_EQ(registro->binarios.size(), 3u);

    // Without a record the data counts as not installed at all.
    prueba::CarpetaTemporal nueva;
    Repo rp = repo();
    rp.carpeta = nueva.ruta();
    p.registro.reset();
    ASSERT_TRUE(instalar(rp, p, progreso, s.servicios()));
    EXPECT_EQ(leer_registro(nueva.ruta())->version, 0u);
    EXPECT_FALSE(fs::exists(ruta_manifest_local(nueva.ruta())));
}

// Local conditions that no retry can change fail at first sight, with the system's message,
// instead of costing ten attempts: a folder where a block or a binary should be.
TEST_F(Instalar, ErrorLocalPermanenteSinReintentos) {
    fs::create_directories(ruta_bloque_local(dir.ruta(), 3));
    fs::create_directories(dir / "vkrt.dll" / "dentro");

    auto r = instalar_plan(plan());
    ASSERT_FALSE(r);
    EXPECT_EQ(srv.peticiones(deposito.key(3)), 1u);
    EXPECT_EQ(srv.peticiones("vkrt.dll"), 1u);
    EXPECT_TRUE(r.error().completo().starts_with("bloque 3: ")) << r.error().completo();
    EXPECT_TRUE(s.bitacora.lineas().empty());
    for (const std::string& a : progreso.avisos()) {
        EXPECT_EQ(a.find("reintentando"), std::string::npos) << a;
    }
}

// Links planted at the names the install writes (the record, the local copy, a partial file)
// point outside the folder: the install completes and nothing outside it changes.
TEST_F(Instalar, EnlacesPlantadosNoEscribenFuera) {
    prueba::CarpetaTemporal fuera;
    const Plan p = plan();
    const fs::path objetivos[] = {fuera / "registro", fuera / "copia", fuera / "parcial"};
    for (const fs::path& o : objetivos)
        escribir_archivo(o, "de otro");
    fs::create_directories(carpeta_bloques(dir.ruta()));
    std::error_code ec;
    fs::create_symlink(objetivos[0], dir / ".vk_install.json", ec);
    if (ec) GTEST_SKIP() << "sin enlaces simbólicos aquí (Windows los da con un privilegio)";
    fs::create_symlink(objetivos[1], ruta_manifest_local(dir.ruta()));
    fs::create_symlink(objetivos[2],
                       ruta_parcial(ruta_bloque_local(dir.ruta(), 1), deposito.ref(1).hash));

    auto r = instalar_plan(p);
    ASSERT_TRUE(r) << r.error().completo();
    for (const fs::path& o : objetivos)
        EXPECT_EQ(leer_archivo(o), "de otro") << o;
    EXPECT_FALSE(fs::is_symlink(dir / ".vk_install.json"));
    EXPECT_EQ(leer_registro(dir.ruta())->version, 5u);
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), p.manifest_bytes);
    EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), 1)), deposito.contenido(1));
}

}  // namespace
}  // namespace vk
