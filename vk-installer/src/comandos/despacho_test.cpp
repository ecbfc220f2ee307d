#include <gtest/gtest.h>

#include "comandos/comandos.hpp"

namespace vk {
namespace {

class AplicacionMuda final : public Aplicacion {
public:
    void emitir(std::string_view, const Json&) noexcept override {}
};

TEST(Despacho, LaTablaTieneLosNueveComandosEnOrden) {
    std::vector<std::string_view> nombres;
    for (const Comando& c : tabla_de_comandos()) nombres.push_back(c.nombre);
    EXPECT_EQ(nombres, (std::vector<std::string_view>{
                           "consulta", "instala", "elige_carpeta", "espacio", "lanza_hub",
                           "abre_carpeta", "destino_propuesto", "ligero_disponible",
                           "verifica"}));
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
        {"instala", {{"dir", "x"}, {"idioma", "es"}},
         "instala: falta el argumento obligatorio «cliente»"},
        {"espacio", {{"dir", 3}}, "espacio: el argumento «dir» debe ser texto"},
        {"espacio", {{"dir", nullptr}}, "espacio: el argumento «dir» debe ser texto"},
        {"espacio", Json::array({"x"}),
         "espacio: los argumentos deben ser un objeto JSON"},
    };
    for (const Caso& c : casos) {
        Respuesta r = despachar(c.nombre, c.args, app);
        ASSERT_FALSE(r.has_value()) << c.nombre;
        EXPECT_EQ(r.error(), c.mensaje);
    }
}

TEST(Despacho, ArgumentosDeMasSeIgnoran) {
    AplicacionMuda app;
    Respuesta r = despachar("abre_carpeta", {{"dir", "/nada"}, {"extra", 1}}, app);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
}

TEST(Despacho, TextoJsonReemplazaUtf8Invalido) {
    EXPECT_EQ(a_texto_json(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
    EXPECT_EQ(a_texto_json(Json("ñ")), "\"ñ\"");
}

}  // namespace
}  // namespace vk
