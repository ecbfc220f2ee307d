// Which depot keys are binaries (loose files an install puts in the game folder: executables,
// libraries, the hub, a few configuration files), and the list of names the binaries half of
// the plan checks. The same rules decide what the publisher's tool accepts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk {

// The binaries an install needs when the depot cannot be listed (or lists nothing), in order.
inline constexpr std::array<std::string_view, 12> kBinariosPorDefecto{
    "ArchiveManager.dll",
    "vkrt.dll",
    "d3d9.dll",
    "vk-ui.dll",
    "rasterlib.dll",
    "Vorn & Kethe.exe",
    "VornAndKethe.ico",
    "clientcfg.dat",
    "setting/ChatBlockList.dat",
    "setting/QuickSlotOption.dat",
    "setting/OptionSet.dat",
    "setting/wndpos.dat",
};

// Why the depot key `key` is not a binary, or nullopt when it is. Every comparison but the
// last ignores ASCII case, because Windows does when it opens the file:
//   not a safe key (key_segura) · ends with "/" · holds a "\" or a ":" · starts with "blocks/",
//   "d12/blocks/", "screenshot/" or "temp/" · ends with ".pk2" · index.vk, binarios.json,
//   binarios.json.firma, VornAndKethe.exe · a segment ending in "." or " " · a segment
//   naming a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension) · equal to
//   a compiled-in pinned name in all but case.
// On Windows each of these names another file than the key says (a block, the launcher, a
// pinned binary, a device), so none is written whatever the platform.
// The publisher's tool gives the reason to the publisher; the installer only asks es_binario.
std::optional<std::string> motivo_no_binario(std::string_view key);
inline bool es_binario(std::string_view key) {
    return !motivo_no_binario(key);
}

// `keys` without the ones that another key of `keys` or a name of `fijos` equals after folding
// ASCII case (names that would be one file on Windows). A key exactly in `fijos` stays; of
// exact repeats the first stays. Order kept.
std::vector<std::string> sin_alias(const std::vector<std::string>& keys,
                                   const std::vector<std::string>& fijos);

// The names to check, from the depot listing: its binaries in listed order (without aliases
// of one another or of `pinados`), or the default list when the listing failed or gave no
// key; then hub.exe and vk-session.exe when missing.
std::vector<std::string> lista_de_binarios(const Resultado<std::vector<std::string>>& listado,
                                           const std::vector<std::string>& pinados = {});

}  // namespace vk
