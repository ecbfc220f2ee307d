/*
 * Opens the folder once as a descriptor. Each query is an fstatat relative to it, so only the
 * file's own name is resolved.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plataforma/tamanos.hpp"

namespace vk {

TamanosEnCarpeta::TamanosEnCarpeta(const std::filesystem::path& carpeta)
    : carpeta_(carpeta), descriptor_(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

TamanosEnCarpeta::~TamanosEnCarpeta() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::uint64_t> TamanosEnCarpeta::tam(std::string_view nombre) const {
    // Only direct entries of the folder are answered: for example, "a/b" or an empty name gives
    // nullopt.
    if (descriptor_ < 0 || nombre.empty() || nombre.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string n(nombre);
    struct stat datos {};
    // Flags of 0 follow symbolic links. S_ISREG then rejects folders, devices and similar entries.
    if (::fstatat(descriptor_, n.c_str(), &datos, 0) != 0 || !S_ISREG(datos.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(datos.st_size);
}

}  // namespace vk
