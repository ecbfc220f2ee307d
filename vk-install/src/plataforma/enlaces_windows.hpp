// Opening files and folders of the install without going through a link, for the Windows
// side of the platform layer only. A symbolic link or a junction at the final name is opened
// as itself (FILE_FLAG_OPEN_REPARSE_POINT) and recognised from the open handle, so the check
// and the use are one and the same object: nothing can be swapped in between.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace vk {

struct CerrarManija {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using Manija = std::unique_ptr<void, CerrarManija>;

// What an open handle is. Reparse points other than links (cloud placeholders, deduplicated
// files) are what they hold; only symbolic links and junctions are links.
enum class Clase { archivo, carpeta, enlace, otro_reparse };

// The class of `h`, read from the handle; fails when the system cannot say (a failed check
// never passes as "not a link").
Resultado<Clase> clase_de(HANDLE h);

// True when `a` and `b` are the same file (volume and file number).
bool mismo_archivo(HANDLE a, HANDLE b);

// For a handle `h` opened without following (a reparse point that is not a link): the same
// name opened again the ordinary way, so the system's filter behind the reparse point (the
// cloud files, deduplication) serves its data, and checked to be the same file as `h`.
Resultado<Manija> reabrir_siguiendo(HANDLE h, const std::wstring& larga, DWORD acceso,
                                    DWORD compartir, DWORD banderas);

enum class EsEnlace { no, si, no_se_sabe };
// Whether a link stands at `larga` itself (a long path, ruta_larga).
EsEnlace es_enlace_en(const std::wstring& larga);

// The folder `carpeta` opened to list it, without going through a link: fails with
// `error_de_enlace` for a link or junction, and with the system's error otherwise.
Resultado<Manija> abrir_carpeta_sin_seguir(const std::filesystem::path& carpeta);

}  // namespace vk
