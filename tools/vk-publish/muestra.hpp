// The development sample binaries: small stand-ins for the real ones, made by one rule that
// the build's development pins follow too.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "binarios/lista.hpp"

namespace vk::publicar {

// The installer's default binaries list, then hub.exe and vk-session.exe: every name the
// installer asks the depot for when it cannot list it.
inline constexpr std::array<std::string_view, kBinariosPorDefecto.size() + 2> kNombresDeMuestra =
    [] {
        std::array<std::string_view, kBinariosPorDefecto.size() + 2> nombres{};
        for (std::size_t i = 0; i < kBinariosPorDefecto.size(); ++i) {
            nombres[i] = kBinariosPorDefecto[i];
        }
        nombres[kBinariosPorDefecto.size()] = "hub.exe";
        nombres[kBinariosPorDefecto.size() + 1] = "vk-session.exe";
        return nombres;
    }();

// The line "Vorn & Kethe development build: <nombre>\n" repeated 2048 times.
std::string contenido_de_muestra(std::string_view nombre);

// Writes every sample binary under `carpeta` (created when missing), replacing earlier ones.
Resultado<void> escribir_muestra(const std::filesystem::path& carpeta);

}  // namespace vk::publicar
