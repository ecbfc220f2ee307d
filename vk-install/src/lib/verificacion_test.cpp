/*
 * Exercises `verificar` against a local test server that serves a signed depot and a signed
 * binaries manifest. `SetUp` builds the depot and installs a reference folder; each test then
 * installs into a second folder, damages it or the server, and compares the result with the
 * reference tree. `marcar` must be called just before `verificar_carpeta` so that `descargas`
 * lists only the object GETs made by the verification, not those of the setup install.
 */
#include "lib/verificacion.hpp"

#include <gtest/gtest.h>

#include <map>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "bloques/copia_local.hpp"
#include "lib/instalacion.hpp"
#include "lib/plan.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::bytes_de_prueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using Arbol = std::map<std::string, std::string>;
using prueba::PeticionRecibida;
using prueba::ServidorPrueba;

// Every regular file under `raiz` by relative path, with its bytes.
Arbol arbol(const fs::path& raiz) {
    Arbol a;
    // Only regular files are kept, so a directory put in a block's place does not show up as a
    // block in the tree.
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
        if (e.is_regular_file())
            a[e.path().lexically_relative(raiz).generic_string()] = *leer_archivo(e.path());
    }
    return a;
}

// A signed depot of eight blocks, three pinned binaries (signed binaries manifest) and one
// listed without a pin, which is never installed, and a reference folder installed afresh.
class Verificar : public ::testing::Test {
  protected:
    void SetUp() override {
        ci = prueba::FirmanteDePrueba::de_la_compilacion("ci");
        // Both signing keys come from the development build; without them the whole suite is
        // skipped rather than failed.
        if (!ci) GTEST_SKIP() << "sin las claves de desarrollo (VK_KEYS_DIR)";
        // Cleared so that a block cap set in the caller's environment cannot trim a repair and
        // break the byte-for-byte comparisons.
        variables.fijar("VK_MAX_BLOCKS", std::nullopt);
        deposito.bloques(8, 40'000);
        const ManifestPublicado mp = deposito.manifest(7);
        srv.poner("blocks/index.vk", mp.bytes);
        srv.poner("blocks/index.vk.firma", repo_clave.firmar(mp.bytes));
        const std::map<std::string, std::string> binarios = {
            {"hub.exe", bytes_de_prueba(70'000, 201)},
            {"vkrt.dll", bytes_de_prueba(90'000, 202)},
            {"clientcfg.dat", "lang=es\n"}};
        std::string pines;
        std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
        // The map is visited in key order: clientcfg.dat, hub.exe, vkrt.dll. clientcfg.dat is
        // skipped, so hub.exe opens `pines` with no separator and vkrt.dll follows with ", ".
        for (const auto& [nombre, contenido] : binarios) {
            srv.poner(nombre, contenido);
            xml += "<Contents><Key>" + nombre + "</Key></Contents>";
            // clientcfg.dat is listed on the server but gets no pin, so it is the binary without a
            // pin.
            if (nombre == "clientcfg.dat") continue;
            pines += fmt::format("{}\"{}\": \"{}\"", pines.empty() ? "" : ", ", nombre,
                                 blake3_hex(contenido));
        }
        // vk-session.exe is served and pinned but is not in the map, which makes three pinned
        // binaries in all. `pines` is already non-empty here, so the leading ", " is always right.
        xml += "<Contents><Key>vk-session.exe</Key></Contents>";
        srv.poner("vk-session.exe", bytes_de_prueba(30'000, 203));
        pines +=
            fmt::format(", \"vk-session.exe\": \"{}\"", blake3_hex(bytes_de_prueba(30'000, 203)));
        xml += "</ListBucketResult>";
        // The empty path answers the bucket listing that names the published binaries.
        srv.responder("", [xml](const httplib::Request&, httplib::Response& res) {
            res.set_content(xml, "application/xml");
        });
        const std::string manifiesto = "{\"pines\": {" + pines + "}}";
        srv.poner("binarios.json", manifiesto);
        // The binaries manifest is signed with the CI key and the block index with the repo key,
        // so each goes through its own check.
        srv.poner("binarios.json.firma", ci->firmar(manifiesto));

        instalar_en(referencia.ruta());
        fresca = arbol(referencia.ruta());
        // These two files are the ones the tests damage most; checking them here makes a broken
        // reference install fail in setup rather than later.
        ASSERT_EQ(fresca.count("blocks/00000003.vkb"), 1u);
        ASSERT_EQ(fresca.count("hub.exe"), 1u);
    }

    Repo repo(const fs::path& carpeta, const std::string& base) const {
        return Repo{.carpeta = carpeta,
                    .depot = *crear_origen(base),
                    .prefijo = "blocks/",
                    .almacen = std::nullopt,
                    .limite = 4,
                    .clave = repo_clave.publica(),
                    .manifiesto_binarios = true};
    }
    void instalar_en(const fs::path& carpeta) {
        const Repo r = repo(carpeta, srv.base());
        auto plan = calcular_plan(r, s.servicios());
        ASSERT_TRUE(plan) << plan.error().completo();
        prueba::ProgresoDePrueba p;
        ASSERT_TRUE(instalar(r, *plan, p, s.servicios()));
    }
    Resultado<InformeVerificacion> verificar_carpeta() {
        return verificar(repo(carpeta.ruta(), srv.base()), progreso, s.servicios());
    }
    // From now on, what descargas() sees.
    void marcar() { desde = srv.registro().size(); }
    // Object GETs since the mark (the listing and manifests left out).
    std::vector<std::string> descargas() const {
        // A request counts when it is a GET of a non-empty path other than the block index, a
        // signature or binaries.json. For example, after a one-block repair only
        // "blocks/00000003.vkb" remains.
        std::vector<std::string> keys;
        const auto registro = srv.registro();
        for (std::size_t i = desde; i < registro.size(); ++i) {
            const PeticionRecibida& p = registro[i];
            if (p.metodo == "GET" && !p.ruta.empty() && !p.ruta.ends_with("index.vk") &&
                !p.ruta.ends_with(".firma") && p.ruta != "binarios.json") {
                keys.push_back(p.ruta);
            }
        }
        return keys;
    }

    prueba::VariablesDePrueba variables;
    ServidorPrueba srv;
    prueba::DepositoDePrueba deposito{srv};
    prueba::FirmanteDePrueba repo_clave;
    std::optional<prueba::FirmanteDePrueba> ci;
    prueba::ServiciosDePrueba s;
    prueba::ProgresoDePrueba progreso;
    prueba::CarpetaTemporal referencia;
    prueba::CarpetaTemporal carpeta;
    Arbol fresca;
    std::size_t desde = 0;
};

// An older release, validly signed, is no reference to repair against: verify rejects it
// and touches nothing.
TEST_F(Verificar, UnManifestAnteriorSeRechazaSinTocarNada) {
    instalar_en(carpeta.ruta());
    const ManifestPublicado anterior = deposito.manifest(6);
    srv.poner("blocks/index.vk", anterior.bytes);
    srv.poner("blocks/index.vk.firma", repo_clave.firmar(anterior.bytes));
    // A block is removed first, so that an untouched folder proves the refusal came before any
    // repair.
    fs::remove(carpeta / "blocks" / "00000003.vkb");
    const Arbol antes = arbol(carpeta.ruta());
    marcar();
    auto informe = verificar_carpeta();
    ASSERT_FALSE(informe);
    EXPECT_EQ(informe.error().completo(),
              "el manifest del repo es la versión 6 y esta carpeta ya tiene la 7: no se vuelve a "
              "una versión anterior");
    EXPECT_EQ(arbol(carpeta.ruta()), antes);
    EXPECT_TRUE(descargas().empty());
}

TEST_F(Verificar, UnaInstalacionIntactaNoBajaNadaYLoDiceTodo) {
    instalar_en(carpeta.ruta());
    marcar();
    auto informe = verificar_carpeta();
    ASSERT_TRUE(informe) << informe.error().completo();
    EXPECT_TRUE(informe->todo_bien());
    EXPECT_EQ(informe->version, 7u);
    EXPECT_EQ(informe->bloques, 8u);
    EXPECT_EQ(informe->binarios, 3u);
    // The total is the eight blocks plus the three pinned binaries. The unpinned clientcfg.dat
    // adds no bytes.
    EXPECT_EQ(informe->bytes, deposito.tamanos() + 70'000 + 90'000 + 30'000);
    EXPECT_EQ(fresca.count("clientcfg.dat"), 0u);  // listed without a pin: not installed
    EXPECT_TRUE(informe->reparados.empty());
    EXPECT_EQ(informe->bajado, 0u);
    EXPECT_TRUE(descargas().empty());
    EXPECT_EQ(arbol(carpeta.ruta()), fresca);

    // The hashing is reported as "verificar", ending at every byte hashed, and nothing else.
    const auto eventos = progreso.eventos();
    ASSERT_FALSE(eventos.empty());
    EXPECT_EQ(progreso.fases(), (std::vector<std::string>{"verificar"}));
    // The last progress event must reach the full total, with the bytes done equal to the bytes to
    // hash.
    EXPECT_EQ(eventos.back().bajado, informe->bytes);
    EXPECT_EQ(eventos.back().total, informe->bytes);
}

// Each kind of damage is found by content, named, and only its object is fetched again; the
// folder ends byte-identical to a fresh install.
TEST_F(Verificar, CadaDanoSeEncuentraYSeReparaSoloLoSuyo) {
    struct Caso {
        std::string nombre;
        std::function<void(const fs::path&)> danar;
        std::string archivo;
        EstadoArchivo estado;
        std::string key;
    };
    const std::vector<Caso> casos = {
        {"un bloque cambiado en medio, del mismo tamaño",
         [](const fs::path& c) {
             std::string b = *leer_archivo(ruta_bloque_local(c, 3));
             // Flipping one middle byte keeps the size, so only the content hash can find this
             // damage.
             b[b.size() / 2] ^= 0x20;
             escribir_archivo(ruta_bloque_local(c, 3), b);
         },
         "blocks/00000003.vkb", EstadoArchivo::distinto, "blocks/00000003.vkb"},
        {"un binario truncado", [](const fs::path& c) { fs::resize_file(c / "vkrt.dll", 1000); },
         "vkrt.dll", EstadoArchivo::distinto, "vkrt.dll"},
        {"un binario del mismo tamaño con otro contenido",
         [](const fs::path& c) { escribir_archivo(c / "hub.exe", std::string(70'000, 'x')); },
         "hub.exe", EstadoArchivo::distinto, "hub.exe"},
        {"un bloque que falta", [](const fs::path& c) { fs::remove(ruta_bloque_local(c, 6)); },
         "blocks/00000006.vkb", EstadoArchivo::falta, "blocks/00000006.vkb"},
        {"un bloque viejo de otro almacén",
         [this](const fs::path& c) {
             // The copy names another store; block 0 holds that store's bytes, same size.
             std::string copia = deposito.manifest(7).bytes;
             // Inserts the field before the final character, which assumes the manifest text ends
             // in its closing brace. Block 0 is then given other bytes of the same size.
             copia.insert(copia.size() - 1, ",\"almacen\":\"otro\"");
             ASSERT_TRUE(guardar_manifest_local(c, copia));
             escribir_archivo(ruta_bloque_local(c, 0), bytes_de_prueba(40'000, 999));
         },
         "blocks/00000000.vkb", EstadoArchivo::distinto, "blocks/00000000.vkb"},
        {"una carpeta en lugar de un bloque",
         [](const fs::path& c) {
             fs::remove(ruta_bloque_local(c, 5));
             fs::create_directory(ruta_bloque_local(c, 5));
         },
         "blocks/00000005.vkb", EstadoArchivo::distinto, ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // Every case starts from a fresh install, so damage from one case cannot carry over into
        // the next.
        fs::remove_all(carpeta.ruta());
        fs::create_directories(carpeta.ruta());
        instalar_en(carpeta.ruta());
        caso.danar(carpeta.ruta());
        marcar();
        auto informe = verificar_carpeta();
        // An empty key marks the case where the repair is expected to fail instead of fetch.
        if (caso.key.empty()) {
            // A folder cannot be replaced by a file: the repair fails and says which block.
            ASSERT_FALSE(informe);
            EXPECT_NE(informe.error().completo().find("bloque 5"), std::string::npos)
                << informe.error().completo();
            continue;
        }
        ASSERT_TRUE(informe) << informe.error().completo();
        EXPECT_FALSE(informe->todo_bien());
        ASSERT_EQ(informe->danados.size(), 1u);
        EXPECT_EQ(informe->danados[0].archivo, caso.archivo);
        EXPECT_EQ(informe->danados[0].estado, caso.estado);
        EXPECT_EQ(informe->reparados, (std::vector<std::string>{caso.archivo}));
        EXPECT_EQ(descargas(), (std::vector<std::string>{caso.key}));
        // Equality with the reference tree also covers files verify rewrites besides the damaged
        // one, such as the local manifest copy in the "other store" case.
        EXPECT_EQ(arbol(carpeta.ruta()), fresca);

        // Once repaired, a second check finds nothing and fetches nothing.
        marcar();
        // A second pass over the repaired folder must find nothing wrong and download nothing.
        auto otra = verificar_carpeta();
        ASSERT_TRUE(otra);
        EXPECT_TRUE(otra->todo_bien());
        EXPECT_TRUE(descargas().empty());
    }
}

TEST_F(Verificar, UnDepotInalcanzableSeRechazaSinTocarNada) {
    instalar_en(carpeta.ruta());
    fs::resize_file(carpeta / "hub.exe", 10);
    const Arbol antes = arbol(carpeta.ruta());
    std::string base;
    {
        // The server is created and destroyed inside the block, so its address is left with
        // nothing listening and the manifest download fails.
        ServidorPrueba cerrado;
        base = cerrado.base();
    }  // nothing listens there any more
    auto informe = verificar(repo(carpeta.ruta(), base), progreso, s.servicios());
    ASSERT_FALSE(informe);
    EXPECT_TRUE(informe.error().completo().starts_with("descargar el manifest del repo"))
        << informe.error().completo();
    // hub.exe was truncated before the call, yet it stays truncated, because the failure happens
    // before any repair step.
    EXPECT_EQ(arbol(carpeta.ruta()), antes);
}

TEST_F(Verificar, UnaCarpetaVaciaSeInstalaEntera) {
    // The folder was never installed, so every block and every pinned binary is missing. That
    // gives 8 + 3 damaged and 8 + 3 repaired; the unpinned clientcfg.dat is neither.
    auto informe = verificar_carpeta();
    ASSERT_TRUE(informe) << informe.error().completo();
    EXPECT_EQ(informe->danados.size(), 8u + 3u);
    EXPECT_EQ(informe->reparados.size(), 8u + 3u);
    EXPECT_EQ(arbol(carpeta.ruta()), fresca);
}

}  // namespace
}  // namespace vk
