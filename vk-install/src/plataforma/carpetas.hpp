// The folders of an install, through the system's own file layer: made with their parents,
// and listed. On Windows every path goes to the system in its long form (no 260-character
// limit) and a link or junction in a folder's place is seen for what it is, never gone
// through.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vk {

// Creates `carpeta` and any missing parent. Fails when `carpeta` exists and is not a folder, or
// is a link or junction itself (permanent "{carpeta}: es un enlace; ..."); when a folder
// cannot be created for want of permission (permanent, saying so); otherwise with the system's
// error. On Windows the outermost folder that this call creates outside the user's profile
// gets a protected access list that it passes to everything inside: full control for SYSTEM,
// the Administrators and the user who made it, read and run for the other users. The drive's
// own list (any signed-in user may change what is made under C:\) does not reach it, so no
// other account can swap the game's programs.
Resultado<void> crear_carpetas(const std::filesystem::path& carpeta);

// The names of the entries of `carpeta` (files and folders; not "." and ".."), read through
// one open handle of the folder itself. Fails with the permanent "{carpeta}: es un enlace; ..."
// when `carpeta` is a link or junction, and with the system's error when it cannot be listed
// (missing: the system's "not found").
Resultado<std::vector<std::string>> nombres_en_carpeta(const std::filesystem::path& carpeta);

// The error of a link or junction found where a folder of the install should be.
Error error_de_enlace(const std::filesystem::path& carpeta);

}  // namespace vk
