// The development sample binaries: small stand-ins for the real ones, made by one rule that
// the build's development pins follow too.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace vk::publicar {

// The installer's default binaries list, then hub.exe and vk-session.exe.
inline constexpr std::array<std::string_view, 14> kNombresDeMuestra = {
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
    "hub.exe",
    "vk-session.exe",
};

// The line "Vorn & Kethe development build: <nombre>\n" repeated 2048 times.
std::string contenido_de_muestra(std::string_view nombre);

// Writes every sample binary under `carpeta` (created when missing), replacing earlier ones.
Resultado<void> escribir_muestra(const std::filesystem::path& carpeta);

}  // namespace vk::publicar
