// UTF-8 checks on text that comes from outside (environment, servers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vk {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool es_utf8_valido(std::string_view s);

// Length in bytes of the well-formed UTF-8 sequence that starts at byte `i` of `s`, or 0 when
// the bytes there are ill-formed (or `i` is past the end).
std::size_t largo_secuencia_utf8(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of `n` bytes at byte `i` of `s` (`n` as
// largo_secuencia_utf8 gave it).
char32_t punto_de_codigo_utf8(std::string_view s, std::size_t i, std::size_t n);

// `s` with every ill-formed sequence replaced by U+FFFD, as a lossy decoder would read it.
std::string utf8_con_reemplazos(std::string_view s);

}  // namespace vk
