// vk-publish: the publisher's program. It turns a game folder and a binaries folder into a
// depot folder, and uploads that to an S3-compatible store. `vk-publish --help` for usage.
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "origen/http.hpp"

int main(int argc, char** argv) {
    vk::iniciar_http();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return vk::publicar::ejecutar(args, vk::reloj_del_sistema());
}
