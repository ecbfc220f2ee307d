/*
 * Tests the status summary. It checks the JSON member order and the null error, the summary of
 * hand-built plans in each state, and `consultar` end to end against a loopback test server.
 * Environment variables are pinned for each test. The signed-repository case needs the build's
 * development key and is skipped without it.
 */
#include "comandos/consulta.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "bloques/copia_local.hpp"

namespace vk {
namespace {

// The exact text expected when no depot is configured; the run of spaces inside it is part of that
// text.
constexpr std::string_view kSinDepot =
    "no hay origen de descarga configurado: define VK_DEPOT_BASE (o VK_TIGRIS_BASE)."
    "                  "
    "Antes se caia a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.";

TEST(Resumen, MiembrosEnOrdenYErrorNulo) {
    // `bytes` is the largest uint64, which checks that it is written as an exact integer.
    // `espacio_necesario` is left at 0.
    const Resumen r{.estado = "nuevo",
                    .version = 7,
                    .bytes = 18446744073709551615ull,
                    .binarios = 1,
                    .bloques = 2,
                    .falta_hub = true,
                    .error = std::nullopt};
    EXPECT_EQ(a_texto_json(a_json(r)),
              R"({"estado":"nuevo","version":7,"bytes":18446744073709551615,"binarios":1,)"
              R"("bloques":2,"falta_hub":true,"error":null,"espacio_necesario":0})");
    EXPECT_EQ(a_texto_json(a_json(resumen_de_error("cliente desconocido: x"))),
              R"({"estado":"error","version":0,"bytes":0,"binarios":0,"bloques":0,)"
              R"("falta_hub":false,"error":"cliente desconocido: x","espacio_necesario":0})");
}

TEST(Resumen, DeUnPlan) {
    Plan p;
    p.version = 12;
    // Blocks of 100 and 50 plus binaries of 7 and 3 give bytes 160. `espacio_necesario` 170 is
    // those 160 plus the 10 bytes of `manifest_bytes`.
    p.manifest.blocks = {{1, 100, ""}, {2, 50, ""}};
    p.bloques_faltantes = {&p.manifest.blocks[0], &p.manifest.blocks[1]};
    p.binarios.binarios_por_bajar = {{"vkrt.dll", {.tam = 7, .etag = "e"}, std::nullopt},
                                     {"setting/wndpos.dat", {.tam = 3, .etag = ""}, std::nullopt}};
    // Neither spelling matches the hub's name, so `falta_hub` stays false.
    p.binarios.no_publicados = {"Hub.exe", "hub.exe.old"};
    p.manifest_bytes = "0123456789";
    // The folder does not exist, and the summary is still computed.
    const std::filesystem::path carpeta = "/no/existe";
    Resumen r = resumir_plan(p, carpeta);
    EXPECT_EQ(r, (Resumen{.estado = "nuevo",
                          .version = 12,
                          .bytes = 160,
                          .binarios = 2,
                          .bloques = 2,
                          .falta_hub = false,
                          .error = std::nullopt,
                          .espacio_necesario = 170}));

    p.binarios.no_publicados.push_back("hub.exe");
    // With a record of the same version and downloads still pending, the state moves from "nuevo"
    // to "actualizar".
    p.registro = Marcador{.version = 12, .binarios = {}};
    r = resumir_plan(p, carpeta);
    EXPECT_TRUE(r.falta_hub);
    EXPECT_EQ(r.estado, "actualizar");

    // With nothing left to download the state is "aldia", yet the version is still reported.
    p.bloques_faltantes.clear();
    p.binarios.binarios_por_bajar.clear();
    r = resumir_plan(p, carpeta);
    EXPECT_EQ(r.estado, "aldia");
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.version, 12u);

    // An install would fail with a refused binaries half: the query says so.
    p.binarios.rechazo = Error("los binarios no se actualizan", Error("causa"));
    // The refusal's full form joins message and cause with ": ".
    EXPECT_EQ(resumir_plan(p, carpeta), resumen_de_error("los binarios no se actualizan: causa"));
}

class Consultar : public ::testing::Test {
  protected:
    Consultar() {
        // Each test points the depot at the loopback server and clears the other origins and the
        // block cap, so the environment running the tests cannot change the results.
        v.fijar("VK_DEPOT_BASE", srv.base())
            .fijar("VK_TIGRIS_BASE", std::nullopt)
            .fijar("VK_BLOQUES_BASE", std::nullopt)
            .fijar("VK_LIGERO_BASE", std::nullopt)
            .fijar("VK_MAX_BLOCKS", std::nullopt);
    }

    Resumen consultar_en(std::string_view dir, std::string_view cliente = "hd") {
        return consultar(dir, cliente, s.servicios());
    }

    prueba::ServidorPrueba srv;
    prueba::VariablesDePrueba v;
    prueba::ServiciosDePrueba s;
    prueba::CarpetaTemporal carpeta;
};

TEST_F(Consultar, ErroresDentroDeLaRespuesta) {
    // The client kind is matched exactly: uppercase or padded names are unknown, and the message
    // keeps the spaces.
    EXPECT_EQ(consultar_en(carpeta.ruta().string(), "HD"),
              resumen_de_error("cliente desconocido: HD"));
    EXPECT_EQ(consultar_en(carpeta.ruta().string(), " ultra "),
              resumen_de_error("cliente desconocido:  ultra "));

    // The plan's error in full form, after the retries (on the test clock).
    EXPECT_EQ(consultar_en(carpeta.ruta().string()),
              resumen_de_error("descargar el manifest del repo: blocks/index.vk: agotados 10 "
                               "intentos: blocks/index.vk: HTTP 404 Not Found"));

    // A base made only of spaces counts as unset.
    v.fijar("VK_DEPOT_BASE", "  ");
    EXPECT_EQ(consultar_en(carpeta.ruta().string()), resumen_de_error(std::string(kSinDepot)));
}

TEST_F(Consultar, ContraUnRepositorioFirmadoConLaClaveDeLaCompilacion) {
    auto firmante = prueba::FirmanteDePrueba::de_la_compilacion("repo");
    if (!firmante) GTEST_SKIP() << "sin la clave de desarrollo (VK_KEYS_DIR)";
    // The manifest has two blocks of 64 and 36 bytes, 100 in total, both given the same
    // 64-character hash.
    const std::string texto =
        fmt::format(R"({{"version":21,"block_size":64,"total_size":100,"files":[],"blocks":[)"
                    R"({{"seq":0,"size":64,"hash":"{0}"}},{{"seq":1,"size":36,"hash":"{0}"}}]}})",
                    std::string(64, 'a'));
    // The manifest is published under both the default client's prefix and the "d12" prefix.
    for (std::string prefijo : {"blocks/", "d12/blocks/"}) {
        srv.poner(prefijo + "index.vk", texto);
        srv.poner(prefijo + "index.vk.firma", firmante->firmar(texto));
    }

    // The loopback depot publishes no binary: the blocks are the whole download.
    Resumen r = consultar_en(carpeta.ruta().string());
    // `falta_hub` is copied from the result because it is not checked here. The space needed is
    // the 100 block bytes plus the manifest text.
    EXPECT_EQ(r, (Resumen{.estado = "nuevo",
                          .version = 21,
                          .bytes = 100,
                          .binarios = 0,
                          .bloques = 2,
                          .falta_hub = r.falta_hub,
                          .error = std::nullopt,
                          .espacio_necesario = 100 + texto.size()}));

    // The light client reads its own prefix from the light-client origin.
    v.fijar("VK_LIGERO_BASE", srv.base());
    r = consultar_en(carpeta.ruta().string(), "d12");
    EXPECT_EQ(r.estado, "nuevo");
    EXPECT_EQ(r.bloques, 2u);
    // Exactly one request reached the light client's prefix.
    EXPECT_EQ(srv.peticiones("d12/blocks/index.vk"), 1u);

    // A cap of 0 leaves no block to count.
    v.fijar("VK_MAX_BLOCKS", "0");
    r = consultar_en(carpeta.ruta().string());
    EXPECT_EQ(r.estado, "nuevo");
    EXPECT_EQ(r.bloques, 0u);
    EXPECT_EQ(r.bytes, 0u);

    // An install whose record, copy and blocks match: up to date.
    v.fijar("VK_MAX_BLOCKS", std::nullopt);
    // The local manifest copy, both blocks at the manifest's sizes and a record of version 21 make
    // the folder match the published state.
    ASSERT_TRUE(guardar_manifest_local(carpeta.ruta(), texto));
    prueba::escribir_archivo(ruta_bloque_local(carpeta.ruta(), 0), std::string(64, 'x'));
    prueba::escribir_archivo(ruta_bloque_local(carpeta.ruta(), 1), std::string(36, 'x'));
    ASSERT_TRUE(escribir_registro(Marcador{.version = 21, .binarios = {}}, carpeta.ruta()));
    r = consultar_en(carpeta.ruta().string());
    EXPECT_EQ(r.estado, "aldia");
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.bloques, 0u);
}

}  // namespace
}  // namespace vk
