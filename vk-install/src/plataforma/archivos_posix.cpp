#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "plataforma/archivos.hpp"
#include "plataforma/carpeta_abierta.hpp"

namespace vk {
namespace {

// EBUSY: the path is a mount point or otherwise held by the system; ETXTBSY: a running
// program's image. Linux lets a file open in another process be renamed over, so these are
// the only refusals that mean "in use".
bool en_uso(int codigo) {
    return codigo == EBUSY || codigo == ETXTBSY;
}

class ArchivosDelSistema final : public Archivos {
  public:
    std::expected<void, FalloRenombrar> renombrar(
        const std::filesystem::path& desde, const std::filesystem::path& hacia) const override {
        if (::rename(desde.c_str(), hacia.c_str()) == 0) return {};
        const int codigo = errno;
        return std::unexpected(FalloRenombrar{
            .error = error_del_sistema(std::error_code(codigo, std::system_category())),
            .en_uso = en_uso(codigo)});
    }

    Resultado<void> borrar(const std::filesystem::path& ruta) const override {
        if (::unlink(ruta.c_str()) == 0) return {};
        return fallo(error_del_sistema());
    }

    std::expected<void, FalloRenombrar> quitar(const std::filesystem::path& ruta) const override {
        if (::unlink(ruta.c_str()) == 0) return {};
        const int codigo = errno;
        return std::unexpected(FalloRenombrar{
            .error = error_del_sistema(std::error_code(codigo, std::system_category())),
            .en_uso = en_uso(codigo)});
    }

    std::expected<void, FalloRenombrar> probar_quitar(
        const std::filesystem::path& ruta) const override {
        // Removing a name takes write and search permission on its folder, not on the file.
        struct stat datos {};
        const std::filesystem::path carpeta =
            ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
        if (::lstat(ruta.c_str(), &datos) == 0 &&
            ::faccessat(AT_FDCWD, carpeta.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
            return {};
        }
        const int codigo = errno;
        return std::unexpected(FalloRenombrar{
            .error = error_del_sistema(std::error_code(codigo, std::system_category())),
            .en_uso = en_uso(codigo)});
    }
};

int descriptor(std::intptr_t manija) {
    return static_cast<int>(manija);
}

}  // namespace

const Archivos& archivos_del_sistema() {
    static const ArchivosDelSistema archivos;
    return archivos;
}

namespace {

int abrir_sin_seguir(int carpeta, const char* ruta, int banderas) {
    int fd = 0;
    do {
        fd = ::openat(carpeta, ruta, banderas, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NOFOLLOW: a link planted at the final name is never written or read through (a link
// higher up, such as a whole folder moved to another disk, is followed as usual).
// O_NONBLOCK: a FIFO planted there answers at once instead of waiting for a peer; it is
// refused by `solo_fichero_normal`, and regular files ignore the flag.
int banderas_de(Fichero::Modo modo) {
    const int comunes = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    switch (modo) {
        case Fichero::Modo::leer:
            return comunes | O_RDONLY;
        case Fichero::Modo::crear:
            return comunes | O_WRONLY | O_CREAT | O_TRUNC;
        case Fichero::Modo::anexar:
            return comunes | O_WRONLY | O_APPEND;
    }
    return comunes | O_RDONLY;
}

// Keeps `fd` only if it is a regular file.
Resultado<void> solo_fichero_normal(int fd, int banderas) {
    struct stat datos {};
    if (::fstat(fd, &datos) != 0) return fallo(error_del_sistema());
    if (!S_ISREG(datos.st_mode)) {
        return fallo(Error("no es un fichero normal").marcar_permanente());
    }
    // A reader keeps O_NONBLOCK, which reads of a regular file ignore: a verify opens a file
    // per block, and every system call counts there. A writer drops it; F_SETFL changes only
    // the status flags among `banderas` (O_APPEND kept) and ignores the rest.
    if ((banderas & O_ACCMODE) == O_RDONLY) return {};
    if (::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK) != 0) return fallo(error_del_sistema());
    return {};
}

}  // namespace

Resultado<Fichero> Fichero::abrir(const std::filesystem::path& ruta, Modo modo) {
    const int banderas = banderas_de(modo);
    int fd = abrir_sin_seguir(AT_FDCWD, ruta.c_str(), banderas);
    if (fd < 0 && errno == ELOOP && modo == Modo::crear) {
        // The file is being made anew: the link goes, a file takes its place.
        if (::unlink(ruta.c_str()) == 0) fd = abrir_sin_seguir(AT_FDCWD, ruta.c_str(), banderas);
    }
    if (fd < 0) return fallo(error_del_sistema());
    Fichero f(fd);
    if (auto r = solo_fichero_normal(fd, banderas); !r) return fallo(std::move(r.error()));
    return f;
}

Resultado<Fichero> Fichero::abrir(const CarpetaAbierta& carpeta, std::string_view nombre) {
    if (nombre.empty() || nombre.find('/') != std::string_view::npos) {
        return fallo(error_del_sistema(std::make_error_code(std::errc::invalid_argument)));
    }
    if (carpeta.descriptor() < 0) return abrir(carpeta.ruta() / nombre, Modo::leer);
    const int banderas = banderas_de(Modo::leer);
    const int fd = abrir_sin_seguir(carpeta.descriptor(), std::string(nombre).c_str(), banderas);
    if (fd < 0) return fallo(error_del_sistema());
    Fichero f(fd);
    if (auto r = solo_fichero_normal(fd, banderas); !r) return fallo(std::move(r.error()));
    return f;
}

Fichero::Fichero(Fichero&& otro) noexcept : manija_(otro.manija_) {
    otro.manija_ = -1;
}

Fichero& Fichero::operator=(Fichero&& otro) noexcept {
    if (this != &otro) {
        if (manija_ >= 0) ::close(descriptor(manija_));
        manija_ = otro.manija_;
        otro.manija_ = -1;
    }
    return *this;
}

Fichero::~Fichero() {
    // Closing here only releases the descriptor; callers that need to know whether the data
    // was taken call `cerrar`.
    if (manija_ >= 0) ::close(descriptor(manija_));
}

Resultado<std::size_t> Fichero::leer(std::span<char> destino) {
    while (true) {
        ssize_t n = ::read(descriptor(manija_), destino.data(), destino.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fallo(error_del_sistema());
    }
}

Resultado<void> Fichero::escribir(std::string_view datos) {
    while (!datos.empty()) {
        ssize_t n = ::write(descriptor(manija_), datos.data(), datos.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fallo(error_del_sistema());
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Resultado<void> Fichero::sincronizar() {
    while (::fdatasync(descriptor(manija_)) != 0) {
        if (errno != EINTR) return fallo(error_del_sistema());
    }
    return {};
}

void Fichero::adelantar_escritura() {
#ifdef __linux__
    // A failure only means the data goes out later, at `sincronizar` or by the system's own
    // writeback.
    (void)::sync_file_range(descriptor(manija_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Resultado<void> Fichero::cerrar() {
    if (manija_ < 0) return {};
    const int fd = descriptor(manija_);
    manija_ = -1;
    // After close(2) the descriptor is gone whatever it returns, EINTR included: never retry.
    if (::close(fd) != 0 && errno != EINTR) return fallo(error_del_sistema());
    return {};
}

std::optional<std::uint64_t> largo_de_archivo(const std::filesystem::path& ruta) {
    // lstat: a link at the final name is not the file, whatever it points to.
    struct stat datos {};
    if (::lstat(ruta.c_str(), &datos) != 0 || !S_ISREG(datos.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(datos.st_size);
}

}  // namespace vk
