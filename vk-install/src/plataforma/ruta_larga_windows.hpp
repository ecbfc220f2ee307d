// Paths as the Windows file calls take them, for the Windows side of the platform layer only.
//
// Without the "\\?\" prefix Windows refuses a path of 260 characters or more (unless a policy
// of the machine, off by default, says otherwise): an install folder nested deep enough fails
// on every run. With it the limit is some 32 000 characters, and the path is used as given, so
// it is made whole first the way Windows would (the current folder and drive, "." and "..",
// "/" as "\", trailing blanks and dots of a name dropped).
#pragma once

#include <filesystem>
#include <string>

namespace vk {

// "\\?\C:\..." or "\\?\UNC\server\share\..." for `ruta`; a path that already carries a
// "\\?\" or "\\.\" prefix is kept as it is; when Windows cannot make the path whole, `ruta`
// as it is.
std::wstring ruta_larga(const std::filesystem::path& ruta);

// `ruta` made whole the same way, without the prefix ("C:\...", "\\server\share\..."): for
// what keeps a path to show it or hand it on (a shortcut's target, another program).
std::wstring ruta_entera(const std::filesystem::path& ruta);

}  // namespace vk
