#include "main/aviso_de_arranque.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

// The failure reaches the player whole and unchanged whatever the language, with the log's
// place when there is one; a language the installer does not speak gets English.
TEST(AvisoDeArranque, EnElIdiomaDelJugadorConElDetalleYLaBitacora) {
    const std::string detalle = "arrancar la ventana del instalador: no se encontró un navegador";
    const struct {
        std::string_view idioma, titulo, primera;
    } casos[] = {
        {"es", "Vorn & Kethe \u2014 Instalación", "No se pudo abrir el instalador."},
        {"tr", "Vorn & Kethe \u2014 Kurulum", "Yükleyici açılamadı."},
        {"en", "Vorn & Kethe \u2014 Setup", "The installer could not open."},
        {"de", "Vorn & Kethe \u2014 Setup", "The installer could not open."},
        {"", "Vorn & Kethe \u2014 Setup", "The installer could not open."},
    };
    for (const auto& c : casos) {
        const AvisoDeArranque a = aviso_de_arranque(c.idioma, detalle, R"(C:\x\vk-installer.log)");
        EXPECT_EQ(a.titulo, c.titulo) << c.idioma;
        EXPECT_TRUE(a.texto.starts_with(std::string(c.primera) + "\n\n" + detalle + "\n\n"))
            << a.texto;
        EXPECT_TRUE(a.texto.ends_with(R"(: C:\x\vk-installer.log)")) << a.texto;
    }
    EXPECT_EQ(aviso_de_arranque("es", detalle, "").texto.find("Registro"), std::string::npos);
    EXPECT_NE(aviso_sin_consola("tr", "vk-installer-consola.exe").texto.find(
                  "vk-installer-consola.exe kullanın"),
              std::string::npos);
}

}  // namespace
}  // namespace vk
