#include <algorithm>

#include "plataforma/archivos.hpp"
#include "plataforma/carpeta_abierta.hpp"
#include "plataforma/enlaces_windows.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// Readers let everyone else on; a writer lets others read only, so nothing changes, renames or
// deletes the file under it.
constexpr DWORD kCompartirLector = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kCompartirEscritor = FILE_SHARE_READ;
// The final name opened as itself when it is a link; folders open too, to be recognised.
constexpr DWORD kSinSeguir = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

constexpr std::string_view kSoloLectura =
    "es de solo lectura; quita la marca \u00abSolo lectura\u00bb en sus propiedades e intenta de "
    "nuevo";
constexpr std::string_view kCarpetaSinPermiso =
    "sin permiso para escribir en la carpeta; elige otra carpeta o pide permiso de escritura "
    "para tu usuario";

// ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION: another process holds the file open in a
// way that forbids replacing it (the running game or its launcher).
bool en_uso(DWORD codigo) {
    return codigo == ERROR_ACCESS_DENIED || codigo == ERROR_SHARING_VIOLATION;
}

DWORD atributos_de(const std::wstring& larga) {
    return ::GetFileAttributesW(larga.c_str());
}

bool es_carpeta(const std::wstring& larga) {
    const DWORD atributos = atributos_de(larga);
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows answers "access denied" for a file held for a moment (being deleted, or read by a
// scanner: worth another try) and for what only the player can change: a folder at the name,
// a read-only file, a folder that takes no new files. Those are permanent and say what to do.
Error error_de_acceso(DWORD codigo, const std::wstring& larga) {
    Error e = error_de_windows(codigo);
    if (codigo != ERROR_ACCESS_DENIED) return e;
    const DWORD atributos = atributos_de(larga);
    if (atributos == INVALID_FILE_ATTRIBUTES) {
        const DWORD por_que = ::GetLastError();
        if (por_que == ERROR_FILE_NOT_FOUND) {
            return std::move(e).con_contexto(std::string(kCarpetaSinPermiso)).marcar_permanente();
        }
        return e;
    }
    if (atributos & FILE_ATTRIBUTE_DIRECTORY) return std::move(e).marcar_permanente();
    if (atributos & FILE_ATTRIBUTE_READONLY) {
        return std::move(e).con_contexto(std::string(kSoloLectura)).marcar_permanente();
    }
    return e;
}

Error no_es_normal() {
    return Error("no es un fichero normal").marcar_permanente();
}

Error es_un_enlace() {
    return Error("es un enlace").marcar_permanente();
}

// `h`, opened without following, when it is a plain file on a disk; a reparse point that is
// not a link (a cloud placeholder) is opened again the ordinary way, checked to be the same
// file. A link, a folder, a pipe or a device is refused, and so is a handle the system cannot
// describe.
Resultado<Manija> comprobar(Manija h, const std::wstring& larga, DWORD acceso, DWORD compartir) {
    auto clase = clase_de(h.get());
    if (!clase) return fallo(std::move(clase.error()));
    switch (*clase) {
        case Clase::enlace:
            return fallo(es_un_enlace());
        case Clase::carpeta:
            // What Windows says when a folder is opened as a file.
            return fallo(error_de_windows(ERROR_ACCESS_DENIED).marcar_permanente());
        case Clase::otro_reparse: {
            auto otra = reabrir_siguiendo(h.get(), larga, acceso, compartir, 0);
            if (!otra) return fallo(std::move(otra.error()));
            h = std::move(*otra);
            break;
        }
        case Clase::archivo:
            break;
    }
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fallo(no_es_normal());
    return h;
}

Resultado<Manija> abrir_existente(const std::wstring& larga, DWORD acceso, DWORD compartir) {
    Manija h(::CreateFileW(larga.c_str(), acceso | FILE_READ_ATTRIBUTES, compartir, nullptr,
                           OPEN_EXISTING, kSinSeguir, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fallo(error_de_acceso(::GetLastError(), larga));
    return comprobar(std::move(h), larga, acceso | FILE_READ_ATTRIBUTES, compartir);
}

// Deletes the link at `larga` through a handle of the link itself. Success also when
// something else stands there now (the caller looks again).
Resultado<void> quitar_enlace(const std::wstring& larga) {
    Manija h(::CreateFileW(larga.c_str(), DELETE | FILE_READ_ATTRIBUTES, kCompartirLector, nullptr,
                           OPEN_EXISTING, kSinSeguir, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fallo(error_de_windows(::GetLastError()));
    auto clase = clase_de(h.get());
    if (!clase) return fallo(std::move(clase.error()));
    if (*clase != Clase::enlace) return {};
    FILE_DISPOSITION_INFO borrar{TRUE};  // DeleteFile: a macro of windows.h renames the member
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &borrar, sizeof borrar)) {
        return fallo(ultimo_error_de_windows());
    }
    return {};
}

// A file made anew or emptied, for writing: an existing plain file is truncated through the
// very handle that was checked; a link at the name is deleted (never written through) and the
// name looked at again; a missing one is created without replacing anything.
Resultado<Manija> crear(const std::wstring& larga) {
    constexpr DWORD kAcceso = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    for (int vuelta = 0; vuelta < 4; ++vuelta) {
        Manija h(::CreateFileW(larga.c_str(), kAcceso, kCompartirEscritor, nullptr, OPEN_EXISTING,
                               kSinSeguir, nullptr));
        DWORD codigo = ERROR_SUCCESS;
        if (h.get() != INVALID_HANDLE_VALUE) {
            auto clase = clase_de(h.get());
            if (!clase) return fallo(std::move(clase.error()));
            if (*clase != Clase::enlace) {
                auto f = comprobar(std::move(h), larga, kAcceso, kCompartirEscritor);
                if (!f) return fallo(std::move(f.error()));
                FILE_END_OF_FILE_INFO fin{};
                if (!::SetFileInformationByHandle(f->get(), FileEndOfFileInfo, &fin, sizeof fin)) {
                    return fallo(ultimo_error_de_windows());
                }
                return f;
            }
        } else {
            codigo = ::GetLastError();
            if (codigo == ERROR_FILE_NOT_FOUND) {
                Manija nuevo(::CreateFileW(larga.c_str(), kAcceso, kCompartirEscritor, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kSinSeguir,
                                           nullptr));
                if (nuevo.get() != INVALID_HANDLE_VALUE) return nuevo;
                codigo = ::GetLastError();
                if (codigo == ERROR_FILE_EXISTS) continue;  // made in between: look again
                return fallo(error_de_acceso(codigo, larga));
            }
            // A link to a folder may refuse a write open; anything else is the answer.
            if (es_enlace_en(larga) != EsEnlace::si) return fallo(error_de_acceso(codigo, larga));
        }
        h.reset();
        if (auto r = quitar_enlace(larga); !r) return fallo(std::move(r.error()));
    }
    return fallo("cambia mientras se abre");
}

class ArchivosDelSistema final : public Archivos {
  public:
    std::expected<void, FalloRenombrar> renombrar(
        const std::filesystem::path& desde, const std::filesystem::path& hacia) const override {
        const std::wstring origen = ruta_larga(desde);
        const std::wstring destino = ruta_larga(hacia);
        // A folder at the final name is never replaced (some systems would take an empty one).
        if (es_carpeta(destino) && !es_carpeta(origen)) {
            return std::unexpected(
                FalloRenombrar{.error = error_de_windows(ERROR_ACCESS_DENIED).marcar_permanente(),
                               .en_uso = false});
        }
        // Through to the disk before returning: the install record written next must never
        // name a file whose rename a power cut could undo.
        if (::MoveFileExW(origen.c_str(), destino.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD codigo = ::GetLastError();
        const DWORD atributos = atributos_de(destino);
        if (codigo == ERROR_ACCESS_DENIED && atributos != INVALID_FILE_ATTRIBUTES &&
            (atributos & FILE_ATTRIBUTE_READONLY)) {
            return std::unexpected(
                FalloRenombrar{.error = error_de_acceso(codigo, destino), .en_uso = false});
        }
        return std::unexpected(
            FalloRenombrar{.error = error_de_windows(codigo), .en_uso = en_uso(codigo)});
    }

    Resultado<void> borrar(const std::filesystem::path& ruta) const override {
        if (::DeleteFileW(ruta_larga(ruta).c_str())) return {};
        return fallo(ultimo_error_de_windows());
    }

    std::expected<void, FalloRenombrar> quitar(const std::filesystem::path& ruta) const override {
        const std::wstring larga = ruta_larga(ruta);
        if (::DeleteFileW(larga.c_str())) return {};
        DWORD codigo = ::GetLastError();
        // A link to a folder (or a junction) goes as a folder does; only the link is removed.
        const DWORD atributos = atributos_de(larga);
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) &&
            (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (::RemoveDirectoryW(larga.c_str())) return {};
            codigo = ::GetLastError();
        }
        return std::unexpected(
            FalloRenombrar{.error = error_de_windows(codigo), .en_uso = en_uso(codigo)});
    }

    std::expected<void, FalloRenombrar> probar_quitar(
        const std::filesystem::path& ruta) const override {
        const auto rechazo = [](DWORD codigo) {
            return std::unexpected(
                FalloRenombrar{.error = error_de_windows(codigo), .en_uso = en_uso(codigo)});
        };
        // Opened for deletion as `quitar` would, sharing everything: a holder that does not
        // share deletion refuses the open with a sharing violation.
        Manija h(::CreateFileW(ruta_larga(ruta).c_str(), DELETE, kCompartirLector, nullptr,
                               OPEN_EXISTING, kSinSeguir, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) return rechazo(::GetLastError());
        // A running program's image opens for deletion but refuses to be marked for it. The
        // mark is taken back at once, on the same handle, before anything can act on it.
        FILE_DISPOSITION_INFO marca{TRUE};  // DeleteFile: a macro of windows.h renames the member
        if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &marca, sizeof marca)) {
            return rechazo(::GetLastError());
        }
        marca = FILE_DISPOSITION_INFO{FALSE};
        if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &marca, sizeof marca)) {
            return rechazo(::GetLastError());
        }
        return {};
    }
};

HANDLE manija_de(std::intptr_t m) {
    return reinterpret_cast<HANDLE>(m);
}

constexpr std::intptr_t kCerrado = -1;

}  // namespace

const Archivos& archivos_del_sistema() {
    static const ArchivosDelSistema archivos;
    return archivos;
}

Resultado<Fichero> Fichero::abrir(const std::filesystem::path& ruta, Modo modo) {
    const std::wstring larga = ruta_larga(ruta);
    Resultado<Manija> h;
    switch (modo) {
        case Modo::leer:
            h = abrir_existente(larga, GENERIC_READ, kCompartirLector);
            break;
        case Modo::crear:
            h = crear(larga);
            break;
        case Modo::anexar:
            h = abrir_existente(larga, FILE_APPEND_DATA, kCompartirEscritor);
            break;
    }
    if (!h) return fallo(std::move(h.error()));
    return Fichero(reinterpret_cast<std::intptr_t>(h->release()));
}

Resultado<Fichero> Fichero::abrir(const CarpetaAbierta& carpeta, std::string_view nombre) {
    if (nombre.empty() || nombre.find_first_of("/\\") != std::string_view::npos) {
        return fallo(error_del_sistema(std::make_error_code(std::errc::invalid_argument)));
    }
    return abrir(carpeta.ruta() / ruta_desde_texto(nombre), Modo::leer);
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
        return fallo(ultimo_error_de_windows());
    }
    return static_cast<std::size_t>(leido);
}

Resultado<void> Fichero::escribir(std::string_view datos) {
    while (!datos.empty()) {
        DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(datos.size(), 1u << 30));
        DWORD escrito = 0;
        if (!::WriteFile(manija_de(manija_), datos.data(), pedido, &escrito, nullptr)) {
            return fallo(ultimo_error_de_windows());
        }
        datos.remove_prefix(escrito);
    }
    return {};
}

Resultado<void> Fichero::sincronizar() {
    if (!::FlushFileBuffers(manija_de(manija_))) return fallo(ultimo_error_de_windows());
    return {};
}

// Windows has no request to start the writeback of a file's data without waiting for it.
void Fichero::adelantar_escritura() {}

Resultado<void> Fichero::cerrar() {
    if (manija_ == kCerrado) return {};
    HANDLE h = manija_de(manija_);
    manija_ = kCerrado;
    if (!::CloseHandle(h)) return fallo(ultimo_error_de_windows());
    return {};
}

std::optional<std::uint64_t> largo_de_archivo(const std::filesystem::path& ruta) {
    const std::wstring larga = ruta_larga(ruta);
    WIN32_FILE_ATTRIBUTE_DATA datos{};
    if (!::GetFileAttributesExW(larga.c_str(), GetFileExInfoStandard, &datos)) return std::nullopt;
    // A folder, or a link at the final name whatever it points to, is not the file; nor is a
    // reparse point whose kind cannot be told.
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    if ((datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        es_enlace_en(larga) != EsEnlace::no) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow;
}

}  // namespace vk
