#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plataforma/carpetas.hpp"
#include "plataforma/rutas.hpp"

namespace vk {

Resultado<void> crear_carpetas(const std::filesystem::path& carpeta) {
    std::error_code ec;
    const auto estado = std::filesystem::symlink_status(carpeta, ec);
    if (!ec && std::filesystem::is_symlink(estado)) return fallo(error_de_enlace(carpeta));
    std::filesystem::create_directories(carpeta, ec);
    if (ec) return fallo(error_del_sistema(ec));
    return {};
}

Resultado<std::vector<std::string>> nombres_en_carpeta(const std::filesystem::path& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        // O_NOFOLLOW on a link: ELOOP, or ENOTDIR when O_DIRECTORY looks first.
        struct stat datos {};
        if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(carpeta.c_str(), &datos) == 0 &&
            S_ISLNK(datos.st_mode)) {
            return fallo(error_de_enlace(carpeta));
        }
        return fallo(error_del_sistema());
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        Error e = error_del_sistema();
        ::close(fd);
        return fallo(std::move(e));
    }
    std::vector<std::string> nombres;
    while (true) {
        errno = 0;
        const dirent* entrada = ::readdir(dir);
        if (entrada == nullptr) break;
        const std::string_view nombre = entrada->d_name;
        if (nombre != "." && nombre != "..") nombres.emplace_back(nombre);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return fallo(error_del_sistema(std::error_code(error, std::system_category())));
    return nombres;
}

}  // namespace vk
