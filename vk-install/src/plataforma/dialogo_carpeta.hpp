// The system's folder picker, for a front without one of its own: the browser's app window
// that shows the page on Windows (the window shell has its own, GTK's, on Linux).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vk {

// Shows the system's file-open dialog in its folder mode, starting in `inicio` when given (else
// where the system chooses), owned by and modal to the window `duena` (a window handle; 0 for
// none), and waits on a thread of its own. The chosen folder's full path as UTF-8 text; nullopt
// when the player cancels, when the dialog fails, or where there is no such dialog (POSIX).
std::optional<std::string> elegir_carpeta_del_sistema(
    const std::optional<std::filesystem::path>& inicio, std::uintptr_t duena);

}  // namespace vk
