// The user's folders as the system knows them. On Windows a folder may have been moved from
// where the profile's layout puts it: with OneDrive's backup of the desktop, common on
// Windows 11, the desktop is under OneDrive and "%USERPROFILE%\Desktop" is a stale folder that
// the player never sees.
#pragma once

#include <filesystem>
#include <optional>

namespace vk {

// The user's desktop (Windows: the Desktop known folder); nullopt where the system has no
// such notion (POSIX) or cannot tell.
std::optional<std::filesystem::path> escritorio_del_sistema();

// The user's profile folder (Windows: the Profile known folder); nullopt as above.
std::optional<std::filesystem::path> perfil_del_sistema();

}  // namespace vk
