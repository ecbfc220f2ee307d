// Windows' errors as the program's error values, for the Windows side of the platform layer
// only. The text is the system's own message in the user's language, taken in UTF-16
// (FormatMessageW) and written as UTF-8: the ANSI form of the message (what the C++ library's
// error codes give) would reach the page as mojibake in most languages.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace vk {

// "{system message} (os error {code})", marked permanent as `es_permanente` says of the code.
Error error_de_windows(std::uint32_t codigo);
// The same for GetLastError().
Error ultimo_error_de_windows();
// The system's message for `codigo` in UTF-8, without the trailing line break; "error {code}"
// when the system has none.
std::string mensaje_de_windows(std::uint32_t codigo);

}  // namespace vk
