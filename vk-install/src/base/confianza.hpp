// The values this build trusts: the two Ed25519 verification keys and the BLAKE3 pins of the six
// core binaries. They come from the build's deployment settings, never from the environment.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/firma.hpp"

namespace vk {

// The key that signs the block manifest (index.vk).
ClavePublica clave_repo();
// The key that signs the binaries manifest (binarios.json).
ClavePublica clave_ci();

// The compiled-in pin (64 lower-case hex characters) of exactly hub.exe, vkrt.dll, d3d9.dll,
// vk-ui.dll, vk-session.exe and ArchiveManager.dll; the comparison is exact and case-sensitive.
// Every other name has none.
std::optional<std::string_view> pin_fijo(std::string_view nombre);

// The six names pin_fijo knows.
inline constexpr std::array<std::string_view, 6> kNombresConPinFijo{
    "hub.exe", "vkrt.dll", "d3d9.dll", "vk-ui.dll", "vk-session.exe", "ArchiveManager.dll",
};

// True when the six pins are the digests of the development sample binaries (a development
// build that did not override them).
bool pines_de_desarrollo();

}  // namespace vk
