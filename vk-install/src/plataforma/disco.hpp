// The volume and file metadata the desktop operations need: whether a path can be looked up,
// and how much room the current user has on the volume that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vk {

// True when the path's metadata can be read (it exists and is reachable; links are followed).
bool existe(const std::filesystem::path& ruta);

// Bytes available to the current user on the volume holding `carpeta`, which must exist: what
// an unprivileged write may still use, so reserved blocks and per-user quotas are respected.
// nullopt when the system cannot tell.
std::optional<std::uint64_t> espacio_disponible(const std::filesystem::path& carpeta);

// The same for the volume that holds, or would hold, `ruta`: measured at its nearest existing
// ancestor (itself when it exists), so a folder not made yet is measured where it will be.
// nullopt when no ancestor exists (a drive that is not there) or the system cannot tell.
std::optional<std::uint64_t> espacio_para(const std::filesystem::path& ruta);

}  // namespace vk
