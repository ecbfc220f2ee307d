// How a name appears in a message: quoted, so that no byte of it can hide, reorder or break the
// text around it.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// The quoted form of a name used in messages: double quotes around it, a backslash before
// every backslash and double quote, and escapes for line breaks, tabs, other control and
// unprintable characters (\n, \t, \r, \0, \u{1b}). Escaped as \u{hex}: C0 and C1 controls,
// DEL, invisible format characters (zero-width, bidirectional controls, line and paragraph
// separators, byte order mark, tags) and noncharacters. A byte that is not part of well-formed
// UTF-8 is written as \xhh.
std::string citar(std::string_view nombre);

}  // namespace vk
