#include "lib/plan.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/blake3.hpp"
#include "bloques/copia_local.hpp"
#include "origen/descarga.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using prueba::escribir_archivo;

// A published block repository on a loopback server and an install folder beside it.
class CalcularPlan : public ::testing::Test {
  protected:
    CalcularPlan() { variables.fijar("VK_MAX_BLOCKS", std::nullopt); }

    // Ten blocks 10..19 (in this order), block n holding 100 + n bytes.
    static std::vector<BlockRef> diez_bloques() {
        std::vector<BlockRef> bloques;
        for (std::uint32_t n = 10; n < 20; ++n) {
            bloques.push_back({n, 100 + n, fmt::format("{:064x}", n)});
        }
        return bloques;
    }

    static std::string texto(std::uint64_t version, const std::vector<BlockRef>& bloques,
                             std::optional<std::string> almacen = std::nullopt) {
        nlohmann::ordered_json j = {{"version", version},
                                    {"block_size", 4096},
                                    {"total_size", 0},
                                    {"files", nlohmann::json::array()},
                                    {"blocks", nlohmann::json::array()}};
        for (const BlockRef& b : bloques) {
            j["blocks"].push_back({{"seq", b.seq}, {"size", b.size}, {"hash", b.hash}});
        }
        if (almacen) j["almacen"] = *almacen;
        return j.dump();
    }

    // Publishes the manifest and returns its bytes.
    std::string publicar(std::uint64_t version, const std::vector<BlockRef>& bloques,
                         std::optional<std::string> almacen = std::nullopt) {
        const std::string t = texto(version, bloques, almacen);
        srv.poner("blocks/index.vk", t);
        srv.poner("blocks/index.vk.firma", firmante.firmar(t));
        return t;
    }

    // The block files as an earlier transfer left them.
    void poner_bloques(const std::vector<BlockRef>& bloques) {
        for (const BlockRef& b : bloques) {
            escribir_archivo(ruta_bloque_local(carpeta.ruta(), b.seq), std::string(b.size, 'b'));
        }
    }

    void poner_registro(std::uint64_t version) {
        ASSERT_TRUE(
            escribir_registro(Marcador{.version = version, .binarios = {}}, carpeta.ruta()));
    }

    Repo repo() const {
        auto depot = crear_origen(srv.base());
        EXPECT_TRUE(depot);
        return Repo{.carpeta = carpeta.ruta(),
                    .depot = *depot,
                    .prefijo = "blocks/",
                    .almacen = std::nullopt,
                    .limite = 4,
                    .clave = firmante.publica(),
                    .manifiesto_binarios = false};
    }

    Plan calcular() {
        auto plan = calcular_plan(repo(), s.servicios());
        EXPECT_TRUE(plan) << plan.error().completo();
        return plan ? std::move(*plan) : Plan{};
    }

    static std::vector<std::uint32_t> numeros(const std::vector<const BlockRef*>& bloques) {
        std::vector<std::uint32_t> n;
        for (const BlockRef* b : bloques)
            n.push_back(b->seq);
        return n;
    }

    prueba::VariablesDePrueba variables;
    prueba::ServidorPrueba srv;
    prueba::FirmanteDePrueba firmante;
    prueba::ServiciosDePrueba s;
    prueba::CarpetaTemporal carpeta;
};

TEST_F(CalcularPlan, CarpetaVaciaEsNuevaConTodosLosBloques) {
    const std::string bytes = publicar(7, diez_bloques());
    Plan plan = calcular();
    EXPECT_FALSE(plan.registro);
    EXPECT_EQ(plan.version, 7u);
    EXPECT_EQ(plan.manifest_bytes, bytes);
    EXPECT_EQ(plan.manifest.blocks.size(), 10u);
    EXPECT_EQ(numeros(plan.bloques_faltantes),
              (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(plan.bloques_faltantes[3]->size, 113u);
    EXPECT_EQ(plan.bloques_faltantes[3]->hash, fmt::format("{:064x}", 13));
    EXPECT_FALSE(plan.almacen_cambio);
    EXPECT_FALSE(plan.manifest_distinto);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::nuevo);
    EXPECT_EQ(bytes_a_bajar(plan), 10 * 100u + (10 + 19) * 10 / 2);

    // A folder that does not exist reads the same way.
    auto r = repo();
    r.carpeta = carpeta / "no" / "existe";
    auto otro = calcular_plan(r, s.servicios());
    ASSERT_TRUE(otro);
    EXPECT_EQ(otro->bloques_faltantes.size(), 10u);
    EXPECT_EQ(estado_instalacion(*otro), EstadoInstalacion::nuevo);
}

TEST_F(CalcularPlan, SinCopiaLocalDecidenLosTamanos) {
    // An interrupted first install whose blocks had all arrived: nothing to transfer.
    auto bloques = diez_bloques();
    publicar(3, bloques);
    poner_bloques(bloques);
    Plan plan = calcular();
    EXPECT_TRUE(plan.bloques_faltantes.empty());

    // One byte short, one byte long, missing, a folder in its place.
    escribir_archivo(ruta_bloque_local(carpeta.ruta(), 11), std::string(110, 'b'));
    escribir_archivo(ruta_bloque_local(carpeta.ruta(), 13), std::string(114, 'b'));
    fs::remove(ruta_bloque_local(carpeta.ruta(), 15));
    fs::remove(ruta_bloque_local(carpeta.ruta(), 17));
    fs::create_directory(ruta_bloque_local(carpeta.ruta(), 17));
    plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{11, 13, 15, 17}));
}

TEST_F(CalcularPlan, BloqueCambiadoSegunElManifestAnterior) {
    auto anteriores = diez_bloques();
    auto publicados = diez_bloques();
    publicados[2].hash = std::string(64, 'c');            // block 12: new content, same size
    publicados.push_back({25, 7, std::string(64, 'd')});  // new in this version
    publicar(4, publicados);
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), texto(3, anteriores)));
    poner_bloques(publicados);  // every file present with its published size

    Plan plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{12, 25}));
    EXPECT_EQ(plan.bloques_faltantes[0]->hash, std::string(64, 'c'));
    EXPECT_FALSE(plan.almacen_cambio);
    EXPECT_FALSE(plan.manifest_distinto);  // no record: not compared

    // The same previous manifest in the scrambled form says the same.
    std::string mezclado = texto(3, anteriores);
    mezclar_manifest(mezclado);
    escribir_archivo(ruta_manifest_local(carpeta.ruta()), mezclado);
    plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{12, 25}));
}

TEST_F(CalcularPlan, CambioDeAlmacenTransfiereTodo) {
    struct Caso {
        std::optional<std::string> local, publicado;
        bool cambio;
    };
    const Caso casos[] = {
        {"r2", "tigris", true}, {std::nullopt, "r2", true}, {"r2", std::nullopt, true},
        {"r2", "R2", true},     {"r2", "r2", false},        {std::nullopt, std::nullopt, false},
    };
    auto bloques = diez_bloques();
    poner_bloques(bloques);
    for (const Caso& c : casos) {
        publicar(2, bloques, c.publicado);
        ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), texto(2, bloques, c.local)));
        Plan plan = calcular();
        EXPECT_EQ(plan.almacen_cambio, c.cambio)
            << c.local.value_or("-") << " / " << c.publicado.value_or("-");
        EXPECT_EQ(plan.bloques_faltantes.size(), c.cambio ? 10u : 0u);
    }
}

TEST_F(CalcularPlan, ElTopeCortaEnOrdenDelManifest) {
    publicar(1, diez_bloques());
    variables.fijar("VK_MAX_BLOCKS", "3");
    Plan plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(bytes_a_bajar(plan), 110u + 111u + 112u);

    // The cap counts blocks to transfer, not published ones.
    poner_bloques({diez_bloques()[0], diez_bloques()[2]});
    plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{11, 13, 14}));

    variables.fijar("VK_MAX_BLOCKS", "0");
    EXPECT_TRUE(calcular().bloques_faltantes.empty());
    variables.fijar("VK_MAX_BLOCKS", "10");
    EXPECT_EQ(calcular().bloques_faltantes.size(), 8u);
    variables.fijar("VK_MAX_BLOCKS", "tres");  // not a number: no cap
    EXPECT_EQ(calcular().bloques_faltantes.size(), 8u);
}

// Whether the cap cut the list: only when blocks were left out, not when exactly N were due.
TEST_F(CalcularPlan, ElTopeDiceSiRecorto) {
    publicar(1, diez_bloques());
    const struct {
        const char* tope;
        std::size_t bloques;
        bool recortado;
    } casos[] = {{"3", 3, true},    {"0", 0, true}, {"10", 10, false},
                 {"11", 10, false}, {"9", 9, true}, {nullptr, 10, false}};
    for (const auto& c : casos) {
        variables.fijar("VK_MAX_BLOCKS",
                        c.tope ? std::optional<std::string>(c.tope) : std::nullopt);
        const Plan plan = calcular();
        EXPECT_EQ(plan.bloques_faltantes.size(), c.bloques) << (c.tope ? c.tope : "-");
        EXPECT_EQ(plan.recortado, c.recortado) << (c.tope ? c.tope : "-");
    }
}

// A capped run leaves the old copy: the blocks it fetched are changed against that copy, but
// hold the published content, so the next run goes on with the next ones instead of fetching
// the same first blocks again.
TEST_F(CalcularPlan, BloquesCambiadosQueYaLlegaronNoSeRepiten) {
    auto anteriores = diez_bloques();
    auto publicados = diez_bloques();
    for (BlockRef& b : publicados)
        b.hash = blake3_hex(std::string(b.size, 'b'));  // what poner_bloques writes
    publicar(4, publicados);
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), texto(3, anteriores)));
    poner_registro(3);
    for (const BlockRef& b : anteriores)  // the old data, same sizes
        escribir_archivo(ruta_bloque_local(carpeta.ruta(), b.seq), std::string(b.size, 'v'));
    poner_bloques({publicados[0], publicados[1]});  // a run capped at 2 fetched these

    variables.fijar("VK_MAX_BLOCKS", "2");
    Plan plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{12, 13}));
    EXPECT_TRUE(plan.recortado);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);

    poner_bloques(publicados);  // every block arrived, the copy is still the old one
    variables.fijar("VK_MAX_BLOCKS", std::nullopt);
    plan = calcular();
    EXPECT_TRUE(plan.bloques_faltantes.empty());
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);  // version and copy
}

// A staged update's blocks wait complete in their partial files: set apart from those still to
// fetch, left out of the cap and of the bytes, while the folder is an update in any case. A
// partial file one byte short is still to fetch (it resumes).
TEST_F(CalcularPlan, PreparadosAparteDelTopeYDeLosBytes) {
    const auto bloques = diez_bloques();
    publicar(2, bloques);
    Plan plan = calcular();
    EXPECT_FALSE(plan.escalonado);  // no record, no copy: a fresh install
    poner_registro(1);
    auto parcial = [&](const BlockRef& b) {
        return ruta_parcial(ruta_bloque_local(carpeta.ruta(), b.seq), b.hash);
    };
    for (std::size_t i : {0u, 1u, 4u})
        escribir_archivo(parcial(bloques[i]), std::string(bloques[i].size, 'p'));
    escribir_archivo(parcial(bloques[2]), std::string(bloques[2].size - 1, 'p'));

    variables.fijar("VK_MAX_BLOCKS", "2");
    plan = calcular();
    EXPECT_TRUE(plan.escalonado);
    EXPECT_EQ(numeros(plan.bloques_preparados), (std::vector<std::uint32_t>{10, 11, 14}));
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{12, 13}));
    EXPECT_TRUE(plan.recortado);
    EXPECT_EQ(bytes_a_bajar(plan), 112u + 113u);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);
}

// A FIFO, a link to an endless device or a huge junk file at the record's or the copy's
// name reads as no record and no copy, at once: the query neither waits nor fills memory.
TEST_F(CalcularPlan, RegistroYCopiaQueNoSonFicherosNormales) {
    const std::string bytes = publicar(5, diez_bloques());
    poner_bloques(diez_bloques());
    const fs::path registro = carpeta / ".vk_install.json";
    const fs::path copia = ruta_manifest_local(carpeta.ruta());
#ifdef _WIN32
    const int primero = 2;  // no FIFO and no /dev/zero on Windows
#else
    const int primero = 0;
#endif
    for (int caso = primero; caso < 3; ++caso) {
        fs::remove(registro);
        fs::remove(copia);
        if (caso == 0) {
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(registro.c_str(), 0600), 0);
            ASSERT_EQ(::mkfifo(copia.c_str(), 0600), 0);
#endif
        } else if (caso == 1) {
            fs::create_symlink("/dev/zero", registro);
            fs::create_symlink("/dev/zero", copia);
        } else {
            // Sparse: past the caps without taking the disk.
            for (const fs::path& f : {registro, copia}) {
                escribir_archivo(f, "{");
                fs::resize_file(f, 100u << 20);
            }
        }
        auto plan = std::async(std::launch::async, [&] { return calcular(); });
        ASSERT_EQ(plan.wait_for(std::chrono::seconds(20)), std::future_status::ready) << caso;
        const Plan p = plan.get();
        EXPECT_FALSE(p.registro) << caso;
        EXPECT_FALSE(p.almacen_cambio) << caso;
        EXPECT_TRUE(p.bloques_faltantes.empty()) << caso;
        EXPECT_EQ(estado_instalacion(p), EstadoInstalacion::nuevo) << caso;
    }
#ifdef _WIN32
    GTEST_SKIP() << "en Windows solo el fichero enorme: no hay FIFO ni /dev/zero";
#endif
}

TEST_F(CalcularPlan, AlDiaOActualizarSegunRegistroYCopia) {
    auto bloques = diez_bloques();
    const std::string bytes = publicar(5, bloques);
    poner_bloques(bloques);

    // Record at the published version, nothing to transfer, no copy: up to date.
    poner_registro(5);
    Plan plan = calcular();
    ASSERT_TRUE(plan.registro);
    EXPECT_FALSE(plan.manifest_distinto);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::aldia);

    // The exact published bytes as copy: still up to date.
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), bytes));
    plan = calcular();
    EXPECT_FALSE(plan.manifest_distinto);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::aldia);

    // A copy altered on disk (a trailing line break): an update is due with nothing to fetch.
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), bytes + "\n"));
    plan = calcular();
    EXPECT_TRUE(plan.manifest_distinto);
    EXPECT_TRUE(plan.bloques_faltantes.empty());
    EXPECT_EQ(bytes_a_bajar(plan), 0u);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);

    // A record above the published version: the store serves an older release, and the
    // folder does not go back.
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), bytes));
    poner_registro(9);
    auto atras = calcular_plan(repo(), s.servicios());
    ASSERT_FALSE(atras);
    EXPECT_EQ(atras.error().completo(),
              "el manifest del repo es la versión 5 y esta carpeta ya tiene la 9: no se vuelve a "
              "una versión anterior");

    // Below it: an update, even with nothing to fetch.
    poner_registro(4);
    plan = calcular();
    EXPECT_TRUE(plan.bloques_faltantes.empty());
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);

    // An invalid record is no record, whatever the folder holds.
    escribir_archivo(carpeta / ".vk_install.json", "{\"version\": ");
    plan = calcular();
    EXPECT_FALSE(plan.registro);
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::nuevo);
}

TEST_F(CalcularPlan, CopiaIdenticaConUnBloqueQueFalta) {
    auto bloques = diez_bloques();
    const std::string bytes = publicar(5, bloques);
    poner_bloques(bloques);
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), bytes));
    poner_registro(5);
    fs::remove(ruta_bloque_local(carpeta.ruta(), 16));
    Plan plan = calcular();
    EXPECT_EQ(numeros(plan.bloques_faltantes), (std::vector<std::uint32_t>{16}));
    EXPECT_EQ(estado_instalacion(plan), EstadoInstalacion::actualizar);
}

TEST_F(CalcularPlan, NumeroRepetidoRechazaElManifest) {
    // Two entries for one block would send two transfers to one file.
    publicar(1, {{3, 10, std::string(64, 'a')},
                 {4, 5, std::string(64, 'b')},
                 {3, 20, std::string(64, 'c')}});
    auto plan = calcular_plan(repo(), s.servicios());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(),
              "parsear el manifest del repo: el bloque 3 aparece más de una vez en el manifest");
}

TEST_F(CalcularPlan, LosDatosVienenDelAlmacenDeBloquesConSuPrefijo) {
    prueba::ServidorPrueba almacen;
    const std::string t = texto(8, diez_bloques());
    almacen.poner("d12/blocks/index.vk", t);
    almacen.poner("d12/blocks/index.vk.firma", firmante.firmar(t));
    auto r = repo();
    r.prefijo = "d12/blocks/";
    r.almacen = *crear_origen(almacen.base());
    auto plan = calcular_plan(r, s.servicios());
    ASSERT_TRUE(plan) << plan.error().completo();
    EXPECT_EQ(plan->version, 8u);
    EXPECT_EQ(srv.peticiones("d12/blocks/index.vk"), 0u);
}

TEST_F(CalcularPlan, SinManifestPublicadoNoHayPlan) {
    srv.poner("blocks/index.vk", texto(1, diez_bloques()));
    srv.poner("blocks/index.vk.firma", prueba::FirmanteDePrueba().firmar("otra cosa"));
    auto plan = calcular_plan(repo(), s.servicios());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(),
              "el manifest del repo no está firmado por nosotros: la FIRMA NO CORRESPONDE: el "
              "fichero no es el que publicamos");
    // Nothing else was asked of the server: the binaries half did not run.
    EXPECT_EQ(srv.registro().size(), 2u);

    auto sin_clave = repo();
    sin_clave.clave.reset();
    plan = calcular_plan(sin_clave, s.servicios());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(), "no hay clave con que comprobar el manifest del repo");
}

TEST(EstadoInstalacion, PrimeraReglaQueAplica) {
    struct Caso {
        std::optional<std::uint64_t> registrada;
        std::uint64_t publicada;
        std::size_t bloques, binarios;
        bool distinto;
        EstadoInstalacion estado;
    };
    using enum EstadoInstalacion;
    const Caso casos[] = {
        {std::nullopt, 1, 0, 0, false, nuevo},
        {std::nullopt, 1, 3, 2, true, nuevo},
        {1, 1, 0, 0, false, aldia},
        {2, 1, 0, 0, false, aldia},
        {1, 2, 0, 0, false, actualizar},
        {1, 1, 1, 0, false, actualizar},
        {1, 1, 0, 1, false, actualizar},
        {1, 1, 0, 0, true, actualizar},
        {5, 1, 0, 0, true, actualizar},
    };
    for (const Caso& c : casos) {
        Plan p;
        if (c.registrada) p.registro = Marcador{.version = *c.registrada, .binarios = {}};
        p.version = c.publicada;
        p.bloques_faltantes.resize(c.bloques);
        p.binarios.binarios_por_bajar.resize(c.binarios);
        p.manifest_distinto = c.distinto;
        EXPECT_EQ(estado_instalacion(p), c.estado)
            << c.registrada.value_or(0) << " " << c.publicada << " " << c.bloques << " "
            << c.binarios << " " << c.distinto;
    }
    EXPECT_EQ(texto_estado(nuevo), "nuevo");
    EXPECT_EQ(texto_estado(actualizar), "actualizar");
    EXPECT_EQ(texto_estado(aldia), "aldia");
}

TEST(BytesABajar, BloquesMasBinariosSinDarLaVuelta) {
    Plan p;
    p.manifest.blocks = {{1, 4294967295u, ""}, {2, 4294967295u, ""}};
    p.bloques_faltantes = {&p.manifest.blocks[0], &p.manifest.blocks[1]};
    p.binarios.binarios_por_bajar = {{"hub.exe", {.tam = 10, .etag = ""}, std::nullopt}};
    EXPECT_EQ(bytes_de_bloques(p.bloques_faltantes), 2 * 4294967295ull);
    EXPECT_EQ(bytes_a_bajar(p), 2 * 4294967295ull + 10);

    p.binarios.binarios_por_bajar.push_back(
        {"x.dll",
         {.tam = std::numeric_limits<std::uint64_t>::max() - 5, .etag = ""},
         std::nullopt});
    EXPECT_EQ(bytes_a_bajar(p), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace vk
