/*
 * Implements no-follow opening on Windows. Each handle is opened on the reparse point itself and
 * classified from that handle, and links and plain files are rejected. Other reparse points are
 * opened again the ordinary way and checked by volume serial and file index to be the same file.
 * clase_de feeds both es_enlace_en and abrir_carpeta_sin_seguir.
 */
#include "plataforma/enlaces_windows.hpp"

#include "plataforma/carpetas.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/ruta_larga_windows.hpp"

namespace vk {

Resultado<Clase> clase_de(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        return fallo(ultimo_error_de_windows());
    }
    // Only the symbolic-link and junction tags count as links; any other tag is reported apart so
    // the caller can choose to follow it.
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (info.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
            info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
            return Clase::enlace;
        }
        return Clase::otro_reparse;
    }
    return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Clase::carpeta : Clase::archivo;
}

bool mismo_archivo(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    // If either handle cannot be queried the answer is "not the same", so reabrir_siguiendo fails
    // rather than trust an unchecked handle.
    if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

Resultado<Manija> reabrir_siguiendo(HANDLE h, const std::wstring& larga, DWORD acceso,
                                    DWORD compartir, DWORD banderas) {
    Manija otra(::CreateFileW(larga.c_str(), acceso, compartir, nullptr, OPEN_EXISTING, banderas,
                              nullptr));
    if (otra.get() == INVALID_HANDLE_VALUE) return fallo(ultimo_error_de_windows());
    // The two opens are separate, so the name could be replaced between them; comparing identities
    // catches that.
    if (!mismo_archivo(h, otra.get())) {
        return fallo(Error("cambió mientras se abría").marcar_permanente());
    }
    return otra;
}

EsEnlace es_enlace_en(const std::wstring& larga) {
    Manija h(::CreateFileW(larga.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
    // An open failure and an unreadable class both give no_se_sabe, never no, so a failed check is
    // never taken as "not a link".
    if (h.get() == INVALID_HANDLE_VALUE) return EsEnlace::no_se_sabe;
    auto clase = clase_de(h.get());
    if (!clase) return EsEnlace::no_se_sabe;
    return *clase == Clase::enlace ? EsEnlace::si : EsEnlace::no;
}

Resultado<Manija> abrir_carpeta_sin_seguir(const std::filesystem::path& carpeta) {
    Manija h(::CreateFileW(ruta_larga(carpeta).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return fallo(ultimo_error_de_windows());
    auto clase = clase_de(h.get());
    if (!clase) return fallo(std::move(clase.error()));
    if (*clase == Clase::enlace) return fallo(error_de_enlace(carpeta));
    if (*clase == Clase::archivo) return fallo(error_de_windows(ERROR_DIRECTORY).marcar_permanente());
    // The reopen drops FILE_FLAG_OPEN_REPARSE_POINT so the filter behind the point serves the
    // folder; the first handle only proves identity and is closed on return.
    if (*clase == Clase::otro_reparse) {
        return reabrir_siguiendo(h.get(), ruta_larga(carpeta),
                                 FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_FLAG_BACKUP_SEMANTICS);
    }
    return h;
}

}  // namespace vk
