// The game in the system's list of installed programs (Windows' installed apps), with its
// version and size, and an "Uninstall" that opens the installer's window on the uninstall
// confirmation for the folder, from a copy of the window program kept in the installer's data
// folder, so it works after the downloaded installer is gone. Where the system has no such
// list nothing is written and nothing is copied.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// `{window program} --desinstalar <folder>`: the window, on the uninstall confirmation for
// that folder. The window program shows no output, so the list starts it so, not with
// `desinstala`.
inline constexpr std::string_view kOpcionDesinstalar = "--desinstalar";

// The window program's name beside its console twin, and its copy's in the data folder.
inline constexpr std::string_view kProgramaDeVentana = "vk-installer.exe";

// The entry's name for the install folder `carpeta`: "VornKethe-" and the first 16 hex digits
// of the BLAKE3 of its absolute path (ASCII lower case, no final separator), so two folders
// have two entries and the same folder, however typed, one.
std::string clave_de_instalacion(const std::filesystem::path& carpeta);

// After an install or update of `carpeta`: copies the window program (the running installer,
// or the one beside it when this is the console twin) into the data folder as
// kProgramaDeVentana (replacing an older copy; not when it is that copy) and writes the
// entry: "Vorn & Kethe", the record's version, the publisher, the folder, its icon
// (VornAndKethe.ico, else hub.exe), the size of the blocks and binaries the install holds, and
// the copy's command line `"{copy}" --desinstalar "{folder}"`. Without the window program
// (the console twin alone) the console twin is copied and the line is `"{copy}" desinstala
// "{folder}"`. Fails with the step that failed; the install stands.
Resultado<void> anotar_en_programas(const std::filesystem::path& carpeta);

// Removes the entry of `carpeta`; a missing one counts as removed.
Resultado<void> quitar_de_programas(const std::filesystem::path& carpeta);

}  // namespace vk
