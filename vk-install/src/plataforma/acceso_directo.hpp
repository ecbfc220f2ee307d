// The desktop shortcut that starts the game's launcher in the install folder. On Windows it is
// a shell link made by PowerShell through WScript.Shell; elsewhere a freedesktop launcher file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// The shortcut's file name in the desktop folder: "Vorn & Kethe.lnk" on Windows, the launcher
// "Vorn & Kethe.desktop" elsewhere.
std::string_view nombre_acceso_directo();

// Creates or replaces the shortcut `atajo` that starts `destino` with `carpeta` as its working
// folder. The paths are those given (absolute ones are made from relative ones only where
// the launcher format needs them).
//   Windows: runs "powershell" "-NoProfile" "-NonInteractive" "-Command" with
//   guion_acceso_directo and waits. Fails with "lanzar powershell para el acceso directo" over
//   the system's error when PowerShell cannot start, and with "WScript.Shell devolvió error
//   creando {atajo}" when it exits with a code other than 0 (a missing desktop folder, say).
//   Elsewhere: writes contenido_lanzador into `atajo` in place (created executable, as
//   desktops want of a launcher). Fails with the same "WScript.Shell devolvió error creando
//   {atajo}" message over the system's error, so the player reads the same text everywhere.
Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta);

// True when the shortcut `atajo` exists and starts `destino`: on Windows when the shell link's
// target is `destino` (compared as Windows compares paths, through PowerShell), elsewhere when
// the launcher file is the one escribir_acceso_directo writes for `destino` (its folder as the
// working folder, with or without a final separator). False when anything cannot be read.
bool acceso_directo_lleva_a(const std::filesystem::path& atajo,
                            const std::filesystem::path& destino);

// The PowerShell script that exits with 0 when the shell link `atajo` has `destino` as its
// target and with 1 otherwise; the paths quoted as in guion_acceso_directo.
std::string guion_destino_acceso_directo(std::string_view atajo, std::string_view destino);

// The PowerShell script that makes the shell link: the shortcut path, target and working
// folder each inside single quotes, with every single quote of a path doubled (the escape of a
// PowerShell single-quoted string), the ASCII one and the typographic U+2018 to U+201B that
// PowerShell also takes for it, so no path can end the string early and run as code.
std::string guion_acceso_directo(std::string_view atajo, std::string_view destino,
                                 std::string_view carpeta);

// The freedesktop launcher (Desktop Entry) that runs the program `destino`, with no arguments,
// in the folder `carpeta`; both must be absolute. Exec holds the program as one quoted
// argument ('"', '`', '$' and '\' escaped inside the quotes, '%' doubled) and every value is
// then written with the string escapes ("\\", "\s", "\n", "\t", "\r"), so blanks, quotes,
// backslashes, dollars, percents and line breaks in a path reach the program unchanged. Fails
// when a path holds another control character, which the format cannot carry.
Resultado<std::string> contenido_lanzador(std::string_view destino, std::string_view carpeta);

}  // namespace vk
