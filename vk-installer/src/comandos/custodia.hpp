// What a page may ask of a front that answers on a port (`serve` and the browser window): any
// local account that reaches that port and learns the session's token speaks as the page, so
// there the commands that reach outside the install are held to what this process itself did.
// The native window and the command line answer only the player who started them, and keep
// the commands as they are.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vk {

class Custodia {
  public:
    // This process installed or verified `carpeta`, whose hub.exe must hold `pin_hub` (its pin
    // from the signed binaries manifest, else the build's; none: the hub is never started).
    void anotar(const std::filesystem::path& carpeta, std::optional<std::string> pin_hub);

    // The folder whose hub.exe `lanza_hub` may start for `dir`: the folder last recorded, in
    // the spelling it was recorded with, when `dir` names it and its hub.exe holds the
    // recorded pin now; nullopt otherwise.
    std::optional<std::filesystem::path> carpeta_del_hub(std::string_view dir) const;

    // `abre_carpeta` may show `dir`: it names an existing folder (never a file, which the
    // opener would run or open with its program).
    static bool permite_abrir_carpeta(std::string_view dir);

  private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> carpeta_;
    std::optional<std::string> pin_hub_;
};

}  // namespace vk
