#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include "plataforma/archivos.hpp"

namespace vk {
namespace {

// ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION: another process holds the file open in a
// way that forbids replacing it (the running game or its launcher).
bool en_uso(DWORD codigo) {
    return codigo == ERROR_ACCESS_DENIED || codigo == ERROR_SHARING_VIOLATION;
}

Error error_de_windows(DWORD codigo) {
    return error_del_sistema(std::error_code(static_cast<int>(codigo), std::system_category()));
}

bool es_carpeta(const std::filesystem::path& ruta) {
    const DWORD atributos = ::GetFileAttributesW(ruta.c_str());
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows answers "access denied" both for a file held for a moment (worth another try) and
// for a folder at the name (never): a folder makes the error permanent, as on other systems.
Error error_al_abrir(DWORD codigo, const std::filesystem::path& ruta) {
    Error e = error_de_windows(codigo);
    if (codigo == ERROR_ACCESS_DENIED && es_carpeta(ruta)) e.marcar_permanente();
    return e;
}

class ArchivosDelSistema final : public Archivos {
  public:
    std::expected<void, FalloRenombrar> renombrar(
        const std::filesystem::path& desde, const std::filesystem::path& hacia) const override {
        // A folder at the final name is never replaced (some systems would take an empty one).
        if (es_carpeta(hacia) && !es_carpeta(desde)) {
            return std::unexpected(
                FalloRenombrar{.error = error_de_windows(ERROR_ACCESS_DENIED).marcar_permanente(),
                               .en_uso = false});
        }
        if (::MoveFileExW(desde.c_str(), hacia.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        const DWORD codigo = ::GetLastError();
        return std::unexpected(
            FalloRenombrar{.error = error_de_windows(codigo), .en_uso = en_uso(codigo)});
    }

    Resultado<void> borrar(const std::filesystem::path& ruta) const override {
        if (::DeleteFileW(ruta.c_str())) return {};
        return fallo(error_de_windows(::GetLastError()));
    }

    std::expected<void, FalloRenombrar> quitar(const std::filesystem::path& ruta) const override {
        if (::DeleteFileW(ruta.c_str())) return {};
        DWORD codigo = ::GetLastError();
        // A link to a folder (or a junction) goes as a folder does; only the link is removed.
        const DWORD atributos = ::GetFileAttributesW(ruta.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) &&
            (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (::RemoveDirectoryW(ruta.c_str())) return {};
            codigo = ::GetLastError();
        }
        return std::unexpected(
            FalloRenombrar{.error = error_de_windows(codigo), .en_uso = en_uso(codigo)});
    }
};

HANDLE manija_de(std::intptr_t m) {
    return reinterpret_cast<HANDLE>(m);
}

// True when the open handle is a link itself (a symbolic link or a junction), opened with
// FILE_FLAG_OPEN_REPARSE_POINT. Other reparse points (cloud placeholders, deduplicated files)
// are files like any other.
bool es_enlace(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (info.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
            info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// True when a link (or junction) stands at `ruta` itself.
bool hay_enlace_en(const std::filesystem::path& ruta) {
    HANDLE h = ::CreateFileW(
        ruta.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool enlace = es_enlace(h);
    ::CloseHandle(h);
    return enlace;
}

constexpr std::intptr_t kCerrado = -1;

}  // namespace

const Archivos& archivos_del_sistema() {
    static const ArchivosDelSistema archivos;
    return archivos;
}

Resultado<Fichero> Fichero::abrir(const std::filesystem::path& ruta, Modo modo) {
    DWORD acceso = 0;
    DWORD disposicion = 0;
    switch (modo) {
        case Modo::leer:
            acceso = GENERIC_READ;
            disposicion = OPEN_EXISTING;
            break;
        case Modo::crear:
            acceso = GENERIC_WRITE;
            disposicion = CREATE_ALWAYS;
            break;
        case Modo::anexar:
            acceso = FILE_APPEND_DATA;
            disposicion = OPEN_EXISTING;
            break;
    }
    // A link (or junction) planted at the final name is never written or read through: a
    // file being made anew replaces it; otherwise it is refused.
    if (hay_enlace_en(ruta)) {
        if (modo != Modo::crear) return fallo(Error("es un enlace").marcar_permanente());
        const DWORD atributos = ::GetFileAttributesW(ruta.c_str());
        const bool carpeta =
            atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const BOOL quitado =
            carpeta ? ::RemoveDirectoryW(ruta.c_str()) : ::DeleteFileW(ruta.c_str());
        if (!quitado) return fallo(error_de_windows(::GetLastError()));
    }
    HANDLE h =
        ::CreateFileW(ruta.c_str(), acceso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposicion, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fallo(error_al_abrir(::GetLastError(), ruta));
    Fichero f(reinterpret_cast<std::intptr_t>(h));
    // Only a plain file on a disk: not a folder, a pipe or a device.
    BY_HANDLE_FILE_INFORMATION datos{};
    if (!::GetFileInformationByHandle(h, &datos)) return fallo(error_de_windows(::GetLastError()));
    if (::GetFileType(h) != FILE_TYPE_DISK || (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return fallo(Error("no es un fichero normal").marcar_permanente());
    }
    return f;
}

Fichero::Fichero(Fichero&& otro) noexcept : manija_(otro.manija_) {
    otro.manija_ = kCerrado;
}

Fichero& Fichero::operator=(Fichero&& otro) noexcept {
    if (this != &otro) {
        if (manija_ != kCerrado) ::CloseHandle(manija_de(manija_));
        manija_ = otro.manija_;
        otro.manija_ = kCerrado;
    }
    return *this;
}

Fichero::~Fichero() {
    if (manija_ != kCerrado) ::CloseHandle(manija_de(manija_));
}

Resultado<std::size_t> Fichero::leer(std::span<char> destino) {
    DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(destino.size(), 1u << 30));
    DWORD leido = 0;
    if (!::ReadFile(manija_de(manija_), destino.data(), pedido, &leido, nullptr)) {
        return fallo(error_de_windows(::GetLastError()));
    }
    return static_cast<std::size_t>(leido);
}

Resultado<void> Fichero::escribir(std::string_view datos) {
    while (!datos.empty()) {
        DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(datos.size(), 1u << 30));
        DWORD escrito = 0;
        if (!::WriteFile(manija_de(manija_), datos.data(), pedido, &escrito, nullptr)) {
            return fallo(error_de_windows(::GetLastError()));
        }
        datos.remove_prefix(escrito);
    }
    return {};
}

Resultado<void> Fichero::sincronizar() {
    if (!::FlushFileBuffers(manija_de(manija_))) return fallo(error_de_windows(::GetLastError()));
    return {};
}

// Windows has no request to start the writeback of a file's data without waiting for it.
void Fichero::adelantar_escritura() {}

Resultado<void> Fichero::cerrar() {
    if (manija_ == kCerrado) return {};
    HANDLE h = manija_de(manija_);
    manija_ = kCerrado;
    if (!::CloseHandle(h)) return fallo(error_de_windows(::GetLastError()));
    return {};
}

std::optional<std::uint64_t> largo_de_archivo(const std::filesystem::path& ruta) {
    WIN32_FILE_ATTRIBUTE_DATA datos{};
    if (!::GetFileAttributesExW(ruta.c_str(), GetFileExInfoStandard, &datos)) return std::nullopt;
    // A folder, or a link at the final name whatever it points to, is not the file.
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    if ((datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && hay_enlace_en(ruta)) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow;
}

}  // namespace vk
