// Small text helpers shared by configuration, origins and messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vk {

// `s` without Unicode white space (the White_Space property) at either end. Ill-formed UTF-8
// is never trimmed into.
std::string_view recortar_espacios(std::string_view s);

// True when `s` is empty or only Unicode white space.
inline bool es_blanco(std::string_view s) { return recortar_espacios(s).empty(); }

// Lower-case hexadecimal of `bytes`.
std::string a_hex(std::span<const std::uint8_t> bytes);

// The 32 bytes written as exactly 64 hexadecimal characters (either case), else nullopt.
std::optional<std::array<std::uint8_t, 32>> de_hex_32(std::string_view hex);

}  // namespace vk
