// Object keys: which keys are safe to fetch, and how a key becomes a URL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// True when `key` can be fetched: not empty, well-formed UTF-8 without control characters
// (C0, DEL, C1; NUL included), no leading "/" or "\", no ":" as second byte, and no segment
// (split on "/" and "\") that is exactly "." or "..".
bool key_segura(std::string_view key);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ and "/" (upper-case hex digits).
std::string codificar_key(std::string_view texto);

// base + "/" + codificar_key(key); fails with "key inseguro (traversal): {quoted key}" when the
// key is not safe.
Resultado<std::string> url_objeto(std::string_view base, std::string_view key);

}  // namespace vk
