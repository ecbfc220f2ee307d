// vk-publish: the publisher's program. It turns a game folder and a binaries folder into a
// depot folder ready to upload to an S3-compatible store. `vk-publish --help` for usage.
#include <string_view>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return vk::publicar::ejecutar(args, vk::reloj_del_sistema());
}
