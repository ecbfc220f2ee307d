/*
 * Checks the verify reply's member order and values, once for a report with all three kinds of
 * damage and once for an empty one. Also checks that the table runs verify in the background with
 * `dir` and `cliente`, and that it refuses an unknown client with its exact message.
 */
#include "comandos/verifica.hpp"

#include <gtest/gtest.h>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::AplicacionMuda;

TEST(Verifica, LaRespuestaConSusMiembrosEnOrden) {
    InformeVerificacion informe;
    informe.version = 12;
    informe.bloques = 3;
    informe.binarios = 2;
    informe.bytes = 4096;
    // Only the unreadable entry keeps its detail; the empty details of the other two come out as
    // null.
    informe.danados = {{"blocks/00000001.vkb", EstadoArchivo::distinto, ""},
                       {"hub.exe", EstadoArchivo::falta, ""},
                       {"vkrt.dll", EstadoArchivo::ilegible, "Permission denied"}};
    // The repaired list keeps its own order, not the damaged list's.
    informe.reparados = {"hub.exe", "vkrt.dll", "blocks/00000001.vkb"};
    informe.bajado = 777;
    informe.no_publicados = {"d3d9.dll"};
    EXPECT_EQ(a_texto_json(a_json(informe)),
              R"({"todo_bien":false,"version":12,"revisados":{"bloques":3,"binarios":2,)"
              R"("bytes":4096},"danados":[{"archivo":"blocks/00000001.vkb","motivo":)"
              R"("distinto","detalle":null},{"archivo":"hub.exe","motivo":"falta",)"
              R"("detalle":null},{"archivo":"vkrt.dll","motivo":"ilegible","detalle":)"
              R"("Permission denied"}],"reparados":["hub.exe","vkrt.dll",)"
              R"("blocks/00000001.vkb"],"bajado":777,"no_publicados":["d3d9.dll"]})");
    EXPECT_EQ(a_texto_json(a_json(InformeVerificacion{})),
              R"({"todo_bien":true,"version":0,"revisados":{"bloques":0,"binarios":0,)"
              R"("bytes":0},"danados":[],"reparados":[],"bajado":0,"no_publicados":[]})");
}

TEST(Verifica, EnLaTablaConCarpetaYCliente) {
    AplicacionMuda app;
    const Comando* c = buscar_comando("verifica");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hilo, Hilo::fondo);
    EXPECT_EQ(c->argumentos, (std::vector<std::string_view>{"dir", "cliente"}));
    // A client kind the program does not know is refused before anything is fetched.
    const Respuesta r = despachar("verifica", Json{{"dir", "x"}, {"cliente", "4k"}}, app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cliente desconocido: 4k");
}

}  // namespace
}  // namespace vk
