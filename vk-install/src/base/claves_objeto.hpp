// Object keys: which keys are safe to fetch, and how a key becomes a URL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// The quoted form of a name used in messages: double quotes around it, a backslash before
// every backslash and double quote, and escapes for line breaks, tabs, other control and
// unprintable characters (\n, \t, \r, \0, \u{1b}). Escaped as \u{hex}: C0 and C1 controls,
// DEL, invisible format characters (zero-width, bidirectional controls, line and paragraph
// separators, byte order mark, tags) and noncharacters. A byte that is not part of well-formed
// UTF-8 is written as \xhh.
std::string citar(std::string_view nombre);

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
