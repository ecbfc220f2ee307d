/*
 * Writes and checks the desktop shortcut outside Windows as a freedesktop launcher file. The paths
 * are made absolute, contenido_lanzador builds the text, and the bytes are written over the
 * shortcut path. Checking rebuilds the text expected for the destination, with its parent folder
 * as working folder, and compares it byte for byte with the file. Write failures carry the same
 * context phrase as on Windows.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/acceso_directo.hpp"
#include "plataforma/archivos.hpp"

namespace vk {
namespace {

Resultado<void> escribir_todo(const std::filesystem::path& ruta, std::string_view bytes) {
    // O_TRUNC replaces any existing content. Mode 0755 (less the umask) applies only when the file
    // is created; an existing file keeps its mode.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd == -1) return fallo(error_del_sistema());
    // write may take fewer bytes than offered, so the loop continues from where it stopped. A call
    // interrupted by a signal (EINTR) is simply repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write sets no errno, so it is reported as io_error. The error is
            // captured before close so that close cannot overwrite errno.
            Error e = n == 0 ? error_del_sistema(std::make_error_code(std::errc::io_error))
                             : error_del_sistema();
            ::close(fd);
            return fallo(std::move(e));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Errors from earlier writes can surface only at close, so its result is checked too.
    if (::close(fd) != 0) return fallo(error_del_sistema());
    return {};
}

Resultado<void> escribir_lanzador(const std::filesystem::path& atajo,
                                  const std::filesystem::path& destino,
                                  const std::filesystem::path& carpeta) {
    // A launcher runs from wherever the desktop is: its paths must not depend on our folder.
    std::error_code ec;
    // Made absolute against the current folder, since the launcher will run from the desktop's
    // folder.
    const std::filesystem::path programa = std::filesystem::absolute(destino, ec);
    if (ec) return fallo(error_del_sistema(ec));
    const std::filesystem::path trabajo = std::filesystem::absolute(carpeta, ec);
    if (ec) return fallo(error_del_sistema(ec));
    auto contenido = contenido_lanzador(programa.native(), trabajo.native());
    if (!contenido) return fallo(contenido.error());
    return escribir_todo(atajo, *contenido);
}

}  // namespace

std::string_view nombre_acceso_directo() {
    return "Vorn & Kethe.desktop";
}

bool acceso_directo_lleva_a(const std::filesystem::path& atajo,
                            const std::filesystem::path& destino) {
    std::error_code ec;
    // An error while checking existence also counts as not leading to the destination.
    if (!std::filesystem::exists(atajo, ec)) return false;
    const std::filesystem::path programa = std::filesystem::absolute(destino, ec);
    if (ec) return false;
    // A launcher is a few hundred bytes; anything much larger is not ours.
    const auto leido = leer_archivo_entero(atajo, 64 * 1024);
    if (!leido) return false;
    // The working folder expected is the destination's own folder, not any folder a caller may
    // have passed when writing.
    const std::filesystem::path carpeta = programa.parent_path();
    // carpeta / "" adds a final separator, so a launcher written with either form of the folder
    // matches.
    for (const std::filesystem::path& trabajo : {carpeta, carpeta / ""}) {
        auto esperado = contenido_lanzador(programa.native(), trabajo.native());
        if (esperado && *esperado == *leido) return true;
    }
    return false;
}

Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta) {
    auto hecho = escribir_lanzador(atajo, destino, carpeta);
    if (!hecho) {
        // Only the write step is wrapped. Each cause below it, such as a failed absolute(), a
        // control character or an open error, keeps its own text.
        return fallo(hecho.error().con_contexto(
            fmt::format("WScript.Shell devolvió error creando {}", atajo.native())));
    }
    return {};
}

}  // namespace vk
