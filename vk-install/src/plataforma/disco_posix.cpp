#include <sys/stat.h>
#include <sys/statvfs.h>

#include "plataforma/disco.hpp"

namespace vk {

bool existe(const std::filesystem::path& ruta) {
    struct stat datos {};
    return ::stat(ruta.c_str(), &datos) == 0;
}

std::optional<std::uint64_t> espacio_disponible(const std::filesystem::path& carpeta) {
    struct statvfs datos {};
    if (::statvfs(carpeta.c_str(), &datos) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for the superuser; f_frsize is their unit.
    return static_cast<std::uint64_t>(datos.f_bavail) * static_cast<std::uint64_t>(datos.f_frsize);
}

}  // namespace vk
