// UTF-8 <-> UTF-16, for the Windows side of the platform layer only: the rest of the program
// speaks UTF-8, Windows' wide-character calls speak UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk {

// The UTF-16 form of well-formed UTF-8 text (ill-formed bytes become U+FFFD).
std::wstring utf16_de_utf8(std::string_view utf8);

// The UTF-8 form of `utf16`, or nullopt when it holds an unpaired surrogate (text no UTF-8
// can carry; converting it with a replacement would name something else).
std::optional<std::string> utf8_de_utf16(std::wstring_view utf16);

}  // namespace vk
