// The system's list of installed programs, where the player sees the game with its size and
// version and removes it from. On Windows it is the current user's "Uninstall" key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{clave}); elsewhere the desktop
// shortcut is all there is, and both operations succeed without doing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

struct ProgramaInstalado {
    std::string nombre;             // DisplayName
    std::string version;            // DisplayVersion
    std::string editor;             // Publisher
    std::filesystem::path carpeta;  // InstallLocation
    std::filesystem::path icono;    // DisplayIcon
    std::uint64_t kib = 0;          // EstimatedSize, in KiB (capped at what the list holds)
    std::string orden_desinstalar;  // UninstallString: a whole command line
};

// True where the system keeps such a list (Windows).
bool hay_lista_de_programas();

// Creates or rewrites the entry `clave` with these values and NoModify = NoRepair = 1, so the
// list offers only "Uninstall". Fails with "anotar el programa {clave}" over the system's error.
Resultado<void> anotar_programa(std::string_view clave, const ProgramaInstalado& programa);

// Removes the entry `clave`; a missing entry counts as removed. Fails with "quitar el programa
// {clave}" over the system's error.
Resultado<void> quitar_programa(std::string_view clave);

// The key under the current user's hive that holds the entry `clave`.
std::string clave_de_programa(std::string_view clave);

}  // namespace vk
