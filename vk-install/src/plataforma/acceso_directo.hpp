// The desktop shortcut that starts the game's launcher in the install folder. On Windows a
// shell link made with the shell's own interfaces (in UTF-16, so any name survives); elsewhere
// a freedesktop launcher file.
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
// folder. The paths are those given (absolute ones are made from relative ones, as a
// shortcut runs from wherever the desktop is).
//   Windows: saves a shell link (IShellLinkW, IPersistFile) and reads it back as the shell
//   opens it: its item list must lead to the target, and its working folder be the one
//   given, every character intact.
//   Elsewhere: writes contenido_lanzador into `atajo` in place (created executable, as
//   desktops want of a launcher).
// Fails with "WScript.Shell devolvió error creando {atajo}" over the cause (the system's error,
// or what the link read back holds), the same text on every system.
Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta);

// True when the shortcut `atajo` exists and starts `destino`: on Windows when the shell link
// leads to `destino` (compared as Windows compares paths), elsewhere when the launcher file is
// the one escribir_acceso_directo writes for `destino` (its folder as the working folder, with
// or without a final separator). False when anything cannot be read.
bool acceso_directo_lleva_a(const std::filesystem::path& atajo,
                            const std::filesystem::path& destino);

// The freedesktop launcher (Desktop Entry) that runs the program `destino`, with no arguments,
// in the folder `carpeta`; both must be absolute. Exec holds the program as one quoted
// argument ('"', '`', '$' and '\' escaped inside the quotes, '%' doubled) and every value is
// then written with the string escapes ("\\", "\s", "\n", "\t", "\r"), so blanks, quotes,
// backslashes, dollars, percents and line breaks in a path reach the program unchanged. Fails
// when a path holds another control character, which the format cannot carry.
Resultado<std::string> contenido_lanzador(std::string_view destino, std::string_view carpeta);

}  // namespace vk
