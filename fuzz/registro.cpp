// The install record: whatever the folder holds, reading never fails loudly, and a record
// that reads is written and read back unchanged (read -> write -> read is the identity).
#include "lib/registro.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::filesystem::path carpeta;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string plantilla = (std::filesystem::temp_directory_path() / "vk-fuzz-XXXXXX").string();
    if (mkdtemp(plantilla.data()) == nullptr) std::abort();
    carpeta = plantilla;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(carpeta, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    {
        std::ofstream f(carpeta / ".vk_install.json", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(datos), static_cast<std::streamsize>(n));
    }
    const auto primero = vk::leer_registro(carpeta);
    if (!primero) return 0;
    const std::string escrito = vk::serializar_registro(*primero);
    if (!vk::escribir_registro(*primero, carpeta)) std::abort();
    const auto segundo = vk::leer_registro(carpeta);
    if (!segundo) std::abort();
    if (vk::serializar_registro(*segundo) != escrito) std::abort();
    if (segundo->version != primero->version) std::abort();
    if (segundo->ligado != primero->ligado) std::abort();
    if (segundo->version_binarios != primero->version_binarios) std::abort();
    return 0;
}
