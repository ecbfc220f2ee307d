// Which programs run now from an install folder: the game or its launcher, whose open files
// an update may not be able to replace. Told to the player before anything is downloaded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vk {

// The programs running now whose executable file lies inside `carpeta` (at any depth), by
// their path relative to it with "/" as separator, sorted, each once. Only the processes this
// user may look at; empty when there are none or the system cannot say.
std::vector<std::string> programas_en_marcha(const std::filesystem::path& carpeta);

}  // namespace vk
