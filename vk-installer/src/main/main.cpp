// vk-installer: the setup and update program of Vorn & Kethe.
//
//   vk-installer                      the installer window
//   vk-installer call <cmd> [<json>]  run one command and print its events and reply
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "main/arranque.hpp"
#include "main/frente_llamada.hpp"
#include "origen/http.hpp"

int main(int argc, char** argv) {
    vk::iniciar_http();  // before any thread starts
    std::vector<std::string_view> args(argv + 1, argv + argc);

    if (auto r = vk::rellenar_origenes_por_defecto(); !r) {
        fmt::print(stderr, "{:#}\n", r.error());
        return 1;
    }
    if (!args.empty() && args[0] == "call") {
        return vk::ejecutar_llamada(std::span(args).subspan(1));
    }
    fmt::print(stderr, "uso: vk-installer call <comando> ['<objeto JSON de argumentos>']\n");
    return 2;
}
