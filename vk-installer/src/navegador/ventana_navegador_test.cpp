/*
 * Checks the two pure helpers behind the browser window: the argument list the browser is started
 * with, and the file: URL of the page that forwards the browser to the front.
 */
#include "navegador/ventana_navegador.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ArgumentosDelNavegador, LaUrlEsUnArgumentoYLosExtrasSeParteEnBlancos) {
    // A blank and a double quote in the URL, and blanks in the profile path, must still come out
    // as single arguments, unquoted.
    const std::string url = "http://127.0.0.1:4321/?token=a b\"c";
    const std::filesystem::path perfil =
        std::filesystem::path("perfil con blancos") / "vk-ventana-x";
    const AjustesVentana ajustes;
    struct Caso {
        std::string_view extras;
        std::vector<std::string> despues;
    } casos[] = {
        {"", {}},
        {"  \t ", {}},
        {"--no-sandbox", {"--no-sandbox"}},
        {" --no-sandbox\t--remote-debugging-port=9222  ",
         {"--no-sandbox", "--remote-debugging-port=9222"}},
    };
    for (const Caso& c : casos) {
        // A default AjustesVentana is expected to give a 720 by 560 window, and the extras always
        // come last.
        std::vector<std::string> esperados = {
            "--app=" + url,         "--user-data-dir=" + perfil.string(),
            "--incognito",          "--no-first-run",
            "--no-default-browser-check", "--window-size=720,560"};
        esperados.insert(esperados.end(), c.despues.begin(), c.despues.end());
        EXPECT_EQ(argumentos_del_navegador(url, perfil, ajustes, c.extras), esperados) << c.extras;
    }
}

// The browser is started on a page of the profile folder, whatever its path holds.
TEST(UrlDeArchivo, RutasPosixYDeWindows) {
    EXPECT_EQ(url_de_archivo("/tmp/vk-ventana-x/abrir.html"),
              "file:///tmp/vk-ventana-x/abrir.html");
    // Blanks, '#', '?' and the UTF-8 bytes of 'í' are percent-encoded, so none of them is read as
    // a URL delimiter.
    EXPECT_EQ(url_de_archivo(std::filesystem::path(u8"/home/Ana María/tmp #1/a?b.html")),
              "file:///home/Ana%20Mar%C3%ADa/tmp%20%231/a%3Fb.html");
    EXPECT_EQ(url_de_archivo("C:/Users/Ana/AppData/Local/Temp/abrir.html"),
              "file:///C:/Users/Ana/AppData/Local/Temp/abrir.html");
}

}  // namespace
}  // namespace vk
