#include <gtest/gtest.h>

#include <stdexcept>

#include "apoyo/aplicacion/aplicacion_de_prueba.hpp"
#include "comandos/comandos.hpp"

namespace vk {
namespace {

using prueba::AplicacionMuda;

TEST(Despacho, LaTablaTieneLosTreceComandosEnOrden) {
    std::vector<std::string_view> nombres;
    for (const Comando& c : tabla_de_comandos()) nombres.push_back(c.nombre);
    EXPECT_EQ(nombres, (std::vector<std::string_view>{
                           "consulta", "instala", "elige_carpeta", "espacio", "lanza_hub",
                           "abre_carpeta", "destino_propuesto", "ligero_disponible",
                           "verifica", "desinstala", "pausa", "limita", "limite"}));
}

TEST(Despacho, RechazaLlamadasMalFormadasSinEjecutar) {
    AplicacionMuda app;
    struct Caso {
        const char* nombre;
        Json args;
        const char* mensaje;
    };
    const Caso casos[] = {
        {"Consulta", {{"dir", "x"}, {"cliente", "hd"}}, "comando desconocido: Consulta"},
        {"", Json::object(), "comando desconocido: "},
        {"instala",
         {{"dir", "x"}, {"idioma", "es"}},
         "instala: falta el argumento obligatorio «cliente»"},
        {"espacio", {{"dir", 3}}, "espacio: el argumento «dir» debe ser texto"},
        {"espacio", {{"dir", nullptr}}, "espacio: el argumento «dir» debe ser texto"},
        {"espacio", Json::array({"x"}), "espacio: los argumentos deben ser un objeto JSON"},
    };
    for (const Caso& c : casos) {
        Respuesta r = despachar(c.nombre, c.args, app);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error(), c.mensaje);
    }
}

TEST(Despacho, ArgumentosDeMasSeIgnoran) {
    AplicacionMuda app;
    // A query, not abre_carpeta: a file browser started by a test outlives it and holds its
    // output open (under Wine the test runner then waits for it).
    Respuesta r = despachar("espacio", {{"dir", "/nada"}, {"extra", 1}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->contains("libre"));
}

TEST(Despacho, TextoJsonReemplazaUtf8Invalido) {
    EXPECT_EQ(a_texto_json(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(a_texto_json(Json("ñ")), "\"ñ\"");
}

// A command that throws is a rejection, the same text on every front (the command line
// dispatches through here; an exception used to end the process there).
TEST(Despacho, UnaExcepcionEsUnRechazo) {
    AplicacionMuda app;
    const Comando estandar{"uno", {}, Hilo::fondo, [](const Argumentos&, Aplicacion&) -> Respuesta {
                               throw std::runtime_error("se rompió");
                           }};
    const Comando otra{
        "dos", {}, Hilo::ui, [](const Argumentos&, Aplicacion&) -> Respuesta { throw 7; }};
    EXPECT_EQ(ejecutar_comando(estandar, {}, app),
              Respuesta(std::unexpect, "uno: error interno: se rompió"));
    EXPECT_EQ(ejecutar_comando(otra, {}, app), Respuesta(std::unexpect, "dos: error interno"));
}

}  // namespace
}  // namespace vk
