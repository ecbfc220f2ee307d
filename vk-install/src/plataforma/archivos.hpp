// The file operations downloads need from the system.
//
// `Archivos` holds the operations whose failures tests must be able to stage (a destination
// held open by the running game, a disk too small); it comes in through `Servicios`.
// `Fichero` is the plain handle the partial files are read and written through. On Windows a
// reader shares the file with everyone (a scanner or the game never blocks it), a writer with
// readers only (nothing changes, renames or deletes the file under it), and every path goes to
// the system in its long form, so a deep install folder has no 260-character limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

class CarpetaAbierta;

// Why a rename failed: the system's error, and whether it means that the file is in use
// (Windows: codes 5 "access denied" and 32 "sharing violation"; elsewhere EBUSY and ETXTBSY).
struct FalloRenombrar {
    Error error;
    bool en_uso = false;
};

class Archivos {
  public:
    virtual ~Archivos() = default;
    // Renames `desde` to `hacia`, replacing a file already at `hacia`; on Windows the rename
    // is on the disk when it returns. A read-only file at `hacia` fails it with a permanent
    // error that says so (not "in use").
    virtual std::expected<void, FalloRenombrar> renombrar(
        const std::filesystem::path& desde, const std::filesystem::path& hacia) const = 0;
    // Deletes a file; the system's error when it cannot (a missing file is an error too).
    virtual Resultado<void> borrar(const std::filesystem::path& ruta) const = 0;
    // Deletes the file or link at `ruta` (a link itself, never what it points to, a link to a
    // folder included), telling a file in use apart as `renombrar` does.
    virtual std::expected<void, FalloRenombrar> quitar(const std::filesystem::path& ruta) const = 0;
    // Bytes the current user may still write on the volume that holds (or would hold) `ruta`
    // (`espacio_para`); nullopt when the system cannot tell. Tests stage a small disk here.
    virtual std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& ruta) const;

    // Whether `quitar` could remove the file or link at `ruta` now, asked without removing it:
    // the same failures, told apart the same way, and the entry is still there afterwards. On
    // Windows the file is opened for deletion, so a holder that does not share deletion (the
    // running game) or a running program's image refuses it; elsewhere the folder holding it
    // must let this user remove names.
    virtual std::expected<void, FalloRenombrar> probar_quitar(
        const std::filesystem::path& ruta) const = 0;
};

// The system's own operations; stateless, safe from any thread.
const Archivos& archivos_del_sistema();

// An open file. Closed by `cerrar` (which reports what the system says) or, silently, when
// destroyed. Not shared between threads.
class Fichero {
  public:
    enum class Modo {
        leer,    // an existing file, for reading
        crear,   // created or truncated to length 0, for writing
        anexar,  // an existing file, writing at its end
    };

    // Never through a link at the final name of `ruta` (links in the folders above it are
    // followed): `crear` replaces such a link with a new file, `leer` and `anexar` fail.
    // Only a regular file opens; anything else (a FIFO, a device, a folder) fails at once,
    // without waiting on it, with a permanent error. On Windows the check is made on the
    // handle that is then used, and a handle that cannot be checked is refused; a read-only
    // file or a folder that refuses new files fails with a permanent error that says what to
    // do. Fails with the system's error, without a context phrase.
    static Resultado<Fichero> abrir(const std::filesystem::path& ruta, Modo modo);
    // The file `nombre` (a bare file name) of `carpeta`, for reading, on the same terms;
    // looked up by name in the open folder where there is one, by whole path otherwise. A name
    // that is empty or holds a separator fails (invalid_argument).
    static Resultado<Fichero> abrir(const CarpetaAbierta& carpeta, std::string_view nombre);

    Fichero(Fichero&& otro) noexcept;
    Fichero& operator=(Fichero&& otro) noexcept;
    Fichero(const Fichero&) = delete;
    Fichero& operator=(const Fichero&) = delete;
    ~Fichero();

    // Reads up to `destino.size()` bytes; 0 at the end of the file.
    Resultado<std::size_t> leer(std::span<char> destino);
    // Writes all of `datos`.
    Resultado<void> escribir(std::string_view datos);
    // Waits until the file's data (and what is needed to read it back, such as its length)
    // is on the storage device, so that it survives a power loss. The file must be open for
    // writing.
    Resultado<void> sincronizar();
    // Asks the system to start writing the file's data to the storage device now, without
    // waiting for it, so that a later `sincronizar` has little left to wait for. Only a hint:
    // where the system has no such request it does nothing.
    void adelantar_escritura();
    // Closes the file, reporting a failure of the system to take the data.
    Resultado<void> cerrar();

  private:
    explicit Fichero(std::intptr_t manija) : manija_(manija) {}
    std::intptr_t manija_;  // the descriptor (POSIX) or the HANDLE (Windows); -1 when closed
};

// The whole content of a file; nullopt when it cannot be opened (see `Fichero::abrir`: a link
// at the final name, a FIFO, a folder), cannot be read to its end, or holds more than `tope`
// bytes.
std::optional<std::string> leer_archivo_entero(const std::filesystem::path& ruta,
                                               std::uint64_t tope);

// Creates or truncates the file and writes `bytes` in place (no temporary file, no flush to
// disk); a link at the final name is replaced, never written through. Fails with the system's
// error, without a context phrase.
Resultado<void> escribir_archivo_entero(const std::filesystem::path& ruta, std::string_view bytes);

// The length of a regular file; nullopt when it does not exist, cannot be examined or is
// anything else (a link at the final name included, whatever it points to).
std::optional<std::uint64_t> largo_de_archivo(const std::filesystem::path& ruta);

}  // namespace vk
