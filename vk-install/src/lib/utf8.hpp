// UTF-8 checks on text that comes from outside (environment, servers).
#pragma once

#include <string>
#include <string_view>

namespace vk {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool es_utf8_valido(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, as a lossy decoder would read it.
std::string utf8_con_reemplazos(std::string_view s);

}  // namespace vk
