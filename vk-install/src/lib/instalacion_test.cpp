#include "lib/instalacion.hpp"

#include <gtest/gtest.h>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "bloques/copia_local.hpp"
#include "lib/espacio.hpp"
#include "origen/descarga.hpp"
#include "plataforma/rutas.hpp"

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

// The room an install needs is checked before anything is asked or written; a disk that cannot
// tell its free space, or has just enough, does not stop it.
TEST_F(Instalar, SinEspacioSeNiegaAntesDeEmpezar) {
    const Plan p = plan();
    const std::uint64_t necesarios = deposito.tamanos() + tam_binarios() + p.manifest_bytes.size();
    EXPECT_EQ(bytes_a_escribir(dir.ruta(), p), necesarios);
    struct Caso {
        std::optional<std::uint64_t> libre;
        bool instala;
    };
    for (const Caso c : {Caso{1'000, false}, Caso{necesarios - 1, false}, Caso{necesarios, true},
                         Caso{std::nullopt, true}}) {
        prueba::CarpetaTemporal carpeta;
        Repo rp = repo();
        rp.carpeta = carpeta / "juego";
        s.archivos.fijar_espacio(c.libre);
        const std::size_t peticiones = srv.registro().size();

        auto r = instalar(rp, p, progreso, s.servicios());
        ASSERT_EQ(r.has_value(), c.instala) << c.libre.value_or(0);
        if (c.instala) continue;
        EXPECT_EQ(r.error().completo(),
                  fmt::format("no hay espacio suficiente en {}: hacen falta {} bytes ({:.1f} MB) "
                              "y quedan {} bytes libres ({:.1f} MB)",
                              texto_de_ruta(rp.carpeta), necesarios,
                              static_cast<double>(necesarios) / 1e6, *c.libre,
                              static_cast<double>(*c.libre) / 1e6));
        EXPECT_EQ(srv.registro().size(), peticiones);
        EXPECT_FALSE(fs::exists(rp.carpeta));
    }
}

// An update to another block store stages the new store beside the old one when the disk holds
// both; when it does not, the old store goes first and the room it frees counts; when even
// that is not enough, the run is refused with the smaller figure. A block the depot cannot
// serve shows which: staged, the old store and its copy are still there.
TEST_F(Instalar, CambioDeAlmacenSinSitioParaLosDos) {
    Plan p = plan();
    p.escalonado = true;
    p.almacen_cambio = true;
    const std::uint64_t necesarios = bytes_a_escribir(dir.ruta(), p);
    const std::uint64_t viejo = 6 * 40'000;
    const std::string copia_vieja = R"({"almacen":"otro"})";
    srv.programar_siempre(deposito.key(5), {.estado = 404});
    struct Caso {
        std::uint64_t libre;
        bool escalona;
        bool empieza;
    };
    for (const Caso c : {Caso{necesarios, true, true}, Caso{necesarios - 1, false, true},
                         Caso{necesarios - viejo - 1, false, false}}) {
        prueba::CarpetaTemporal carpeta;
        Repo rp = repo();
        rp.carpeta = carpeta.ruta();
        ASSERT_TRUE(guardar_manifest_local(rp.carpeta, copia_vieja));
        for (std::uint32_t n = 0; n < 6; ++n)
            escribir_archivo(ruta_bloque_local(rp.carpeta, n), std::string(40'000, 'v'));
        s.archivos.fijar_espacio(c.libre);

        auto r = instalar(rp, p, progreso, s.servicios());
        ASSERT_FALSE(r);
        if (!c.empieza) {
            EXPECT_TRUE(r.error().completo().starts_with(
                fmt::format("no hay espacio suficiente en {}: hacen falta {} bytes",
                            texto_de_ruta(rp.carpeta), necesarios - viejo)))
                << r.error().completo();
            EXPECT_EQ(leer_archivo(ruta_bloque_local(rp.carpeta, 0)), std::string(40'000, 'v'));
            continue;
        }
        EXPECT_TRUE(r.error().completo().starts_with("bloque 5: ")) << r.error().completo();
        EXPECT_EQ(leer_archivo(ruta_bloque_local(rp.carpeta, 0)),
                  c.escalona ? std::string(40'000, 'v') : deposito.contenido(0));
        EXPECT_EQ(leer_bytes_manifest_local(rp.carpeta),
                  c.escalona ? std::optional(copia_vieja) : std::nullopt);
    }
}

// Version 1 installed (six blocks, three binaries), then version 2 published over it: blocks
// 1, 3 and 5 and vkrt.dll changed. Plans are computed as an install computes them, from the
// signed manifest and the folder; the binaries half is the record against the depot's
// fingerprints, as the depot's HEAD answers would make it.
class Actualizar : public Instalar {
  protected:
    Actualizar() {
        variables.fijar("VK_MAX_BLOCKS", std::nullopt);
        publicar(1);
        EXPECT_TRUE(correr());
        for (std::uint32_t n : {1u, 3u, 5u})
            deposito.bloque(n, bytes_de_prueba(60'000 + n, 200 + n));
        const std::string vkrt = bytes_de_prueba(130'000, 302);
        srv.poner("vkrt.dll", vkrt);
        binarios[1].huella = Huella{.tam = vkrt.size(), .etag = "e2-vkrt.dll"};
        binarios[1].pin = blake3_hex(vkrt);
        contenidos["vkrt.dll"] = vkrt;
        publicar(2);
        vieja = foto();
    }

    void publicar(std::uint64_t version) {
        const std::string bytes = deposito.manifest(version).bytes;
        srv.poner("blocks/index.vk", bytes);
        srv.poner("blocks/index.vk.firma", firmante.firmar(bytes));
    }
    Repo repo_firmado() const {
        Repo r = repo();
        r.clave = firmante.publica();
        return r;
    }
    Plan plan_real() {
        auto p = calcular_plan(repo_firmado(), s.servicios());
        EXPECT_TRUE(p) << p.error().completo();
        if (!p) return Plan{};
        p->binarios = MitadBinarios{};
        for (const BinarioPorBajar& b : binarios) {
            const Huella* h = p->registro ? buscar_huella(*p->registro, b.nombre) : nullptr;
            if (h == nullptr || *h != b.huella) p->binarios.binarios_por_bajar.push_back(b);
        }
        return std::move(*p);
    }
    Resultado<void> correr() {
        return instalar(repo_firmado(), plan_real(), progreso, s.servicios());
    }

    // Every file of the folder but the partial downloads, with its bytes.
    std::map<std::string, std::string> foto() const {
        std::map<std::string, std::string> archivos;
        for (const auto& e : fs::recursive_directory_iterator(dir.ruta())) {
            if (!e.is_regular_file() || e.path().string().ends_with(".part")) continue;
            archivos[fs::relative(e.path(), dir.ruta()).generic_string()] =
                leer_archivo(e.path()).value_or("");
        }
        return archivos;
    }
    // Object downloads so far (the plan's listing, manifest and signature left out).
    std::size_t descargas() const {
        std::size_t n = 0;
        for (const auto& p : srv.registro()) {
            n += p.metodo == "GET" && !p.ruta.empty() && !p.ruta.starts_with("blocks/index.vk");
        }
        return n;
    }
    std::optional<std::string> parcial_de_bloque(std::uint32_t n) const {
        return leer_archivo(ruta_parcial(ruta_bloque_local(dir.ruta(), n), deposito.ref(n).hash));
    }

    // The folder holds version 2 and nothing left over from the update.
    void es_la_nueva() const {
        for (std::uint32_t n = 0; n < 6; ++n)
            EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
        for (const auto& [nombre, c] : contenidos)
            EXPECT_EQ(leer_archivo(dir / nombre), c) << nombre;
        EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), deposito.manifest(2).bytes);
        const auto registro = leer_registro(dir.ruta());
        ASSERT_TRUE(registro);
        EXPECT_EQ(registro->version, 2u);
        EXPECT_EQ(registro->binarios.at("vkrt.dll").etag, "e2-vkrt.dll");
        for (const auto& e : fs::recursive_directory_iterator(dir.ruta()))
            EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
        EXPECT_FALSE(fs::exists(dir / ".vk_install.pendiente.json"));
    }

    prueba::VariablesDePrueba variables;
    prueba::FirmanteDePrueba firmante;
    std::map<std::string, std::string> vieja;
};

// Stopped before the commit (a block the depot cannot serve), the folder is version 1 byte for
// byte, with the verified downloads kept beside it; the status query tells what remains, and
// the next run fetches only that and commits.
TEST_F(Actualizar, ParadaAntesDelCambioDejaLaVersionAnterior) {
    srv.programar_siempre(deposito.key(5), {.estado = 404});
    auto r = correr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("bloque 5: ")) << r.error().completo();
    EXPECT_EQ(foto(), vieja);
    for (std::uint32_t n : {1u, 3u})
        EXPECT_EQ(parcial_de_bloque(n), deposito.contenido(n)) << n;
    EXPECT_EQ(leer_archivo(ruta_parcial(dir / "vkrt.dll", *binarios[1].pin)),
              contenidos["vkrt.dll"]);

    const Plan p = plan_real();
    EXPECT_EQ(estado_instalacion(p), EstadoInstalacion::actualizar);
    ASSERT_EQ(p.bloques_preparados.size(), 2u);
    EXPECT_EQ(p.bloques_preparados[0]->seq, 1u);
    EXPECT_EQ(p.bloques_preparados[1]->seq, 3u);
    ASSERT_EQ(p.bloques_faltantes.size(), 1u);
    EXPECT_EQ(p.bloques_faltantes[0]->seq, 5u);
    // Block 5 and the manifest copy: the kept binary is written already.
    EXPECT_EQ(bytes_a_escribir(dir.ruta(), p), deposito.ref(5).size + p.manifest_bytes.size());

    srv.programar_siempre(deposito.key(5), {});
    const std::size_t antes = descargas();
    ASSERT_TRUE(correr());
    EXPECT_EQ(descargas() - antes, 1u);
    EXPECT_EQ(srv.registro(deposito.key(5)).back().cabecera("Range"), std::nullopt);
    es_la_nueva();
}

// A block file held open at commit time stops the commit with the "in use" message, after the
// binaries went in; the retry, once the file is free, finishes the commit without a download.
TEST_F(Actualizar, EnUsoAlCambiarSeDiceYElReintentoNoBaja) {
    const fs::path tercero = ruta_bloque_local(dir.ruta(), 3);
    s.archivos.retener(tercero, prueba::Retencion::bloqueado);
    auto r = correr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().completo().starts_with("bloque 3: blocks/00000003.vkb: en uso y no se "
                                         "pudo apartar ("))
        << r.error().completo();
    EXPECT_TRUE(r.error().completo().ends_with("; cerra el juego y el launcher" +
                                               std::string(34, ' ') + "e intenta de nuevo"));
    // Inside the commit: the binary is in, the record still says version 1.
    EXPECT_EQ(leer_archivo(dir / "vkrt.dll"), contenidos["vkrt.dll"]);
    EXPECT_EQ(leer_registro(dir.ruta())->version, 1u);
    EXPECT_EQ(leer_archivo(tercero), vieja.at("blocks/00000003.vkb"));

    s.archivos.soltar(tercero);
    const std::size_t antes = descargas();
    ASSERT_TRUE(correr());
    EXPECT_EQ(descargas(), antes);
    es_la_nueva();
}

// Complete verified partial files and no commit (a run that ended between its last check and
// its first rename): the next run only checks and commits.
TEST_F(Actualizar, ParcialesCompletosSinCambioSeConfirmanSinBajar) {
    for (std::uint32_t n : {1u, 3u, 5u}) {
        escribir_archivo(ruta_parcial(ruta_bloque_local(dir.ruta(), n), deposito.ref(n).hash),
                         deposito.contenido(n));
    }
    escribir_archivo(ruta_parcial(dir / "vkrt.dll", *binarios[1].pin), contenidos["vkrt.dll"]);
    const std::size_t antes = descargas();
    ASSERT_TRUE(correr());
    EXPECT_EQ(descargas(), antes);
    es_la_nueva();
}

}  // namespace
}  // namespace vk
