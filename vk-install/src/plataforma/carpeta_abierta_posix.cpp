#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plataforma/carpeta_abierta.hpp"

namespace vk {

CarpetaAbierta::CarpetaAbierta(const std::filesystem::path& carpeta)
    : carpeta_(carpeta), descriptor_(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

CarpetaAbierta::~CarpetaAbierta() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Metadatos CarpetaAbierta::metadatos(std::string_view nombre) const {
    if (nombre.empty() || nombre.find('/') != std::string_view::npos) {
        return Metadatos::fallo(std::make_error_code(std::errc::invalid_argument));
    }
    const std::string ruta = descriptor_ >= 0 ? std::string(nombre) : (carpeta_ / nombre).native();
    struct stat datos {};
    const int r = descriptor_ >= 0 ? ::fstatat(descriptor_, ruta.c_str(), &datos, 0)
                                   : ::stat(ruta.c_str(), &datos);
    if (r != 0) {
        const int codigo = errno;
        if (codigo == ENOENT || codigo == ENOTDIR) return Metadatos::de(Metadatos::Clase::falta);
        return Metadatos::fallo({codigo, std::generic_category()});
    }
    if (!S_ISREG(datos.st_mode)) return Metadatos::de(Metadatos::Clase::otro);
    return Metadatos::normal(static_cast<std::uint64_t>(datos.st_size));
}

}  // namespace vk
