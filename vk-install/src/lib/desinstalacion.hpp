// Uninstall: removes from an install folder exactly the files an install put there and keeps
// everything else (saves, screenshots, settings, any file the player added).
//
// What goes, in this order: each binary the install record names (with its ".old" copy and
// its partial downloads), then the block store's own files (the blocks the local manifest copy
// lists, every other block-named file and partial download in "blocks", the copy itself), the
// language file, the pending record of an unfinished update, and the record last: a run
// stopped half-way leaves the record, so the folder still reads as an install and a second
// run finishes the job. Folders go only when empty.
// Links are removed as links, never followed, so nothing outside the folder is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "lib/progreso.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// The most entries `InformeDesinstalacion::conservados` names; the count covers the rest.
inline constexpr std::size_t kTopeConservados = 200;

struct InformeDesinstalacion {
    std::uint64_t borrados = 0;            // files and links removed
    std::vector<std::string> conservados;  // what stays, relative, "/" as separator, sorted
    std::uint64_t total_conservados = 0;   // all of them, also beyond kTopeConservados
    bool carpeta_borrada = false;          // the folder itself went, being empty at the end
};

// Refused with nothing touched:
//   - "no se desinstala: falta la carpeta" for an empty path;
//   - "no se desinstala {folder}: es la raíz de una unidad" / "...: es la carpeta del perfil"
//     (the player's profile folder, or a folder that holds it);
//   - "no hay una instalación en {folder}" when the folder holds no valid install record.
// Before removing anything, every file it will remove is checked to be removable now: a file
// in use stops the run there with "{file}: en uso y no se pudo apartar ({system message});
// cerra el juego y el launcher{34 blanks}e intenta de nuevo", and any other file that cannot
// be removed with "borrar {path}" over the system's error, with nothing removed. A failure
// while removing (the file taken after the check) stops it the same way, the record still
// there. Progress: "desinstalar" events of files removed over files to remove.
Resultado<InformeDesinstalacion> desinstalar(const std::filesystem::path& carpeta,
                                             Progreso& progreso, const Servicios& servicios);

}  // namespace vk
