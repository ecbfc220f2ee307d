#include "navegador/ventana_navegador.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ArgumentosDelNavegador, LaUrlEsUnArgumentoYLosExtrasSeParteEnBlancos) {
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
        std::vector<std::string> esperados = {
            "--app=" + url,         "--user-data-dir=" + perfil.string(),
            "--incognito",          "--no-first-run",
            "--no-default-browser-check", "--window-size=720,560"};
        esperados.insert(esperados.end(), c.despues.begin(), c.despues.end());
        EXPECT_EQ(argumentos_del_navegador(url, perfil, ajustes, c.extras), esperados) << c.extras;
    }
}

}  // namespace
}  // namespace vk
