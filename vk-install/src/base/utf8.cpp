#include "base/utf8.hpp"

#include <cstdint>

namespace vk {
namespace {

// One step of a UTF-8 decoder at byte `i`: `valida` is the length of the well-formed sequence
// that starts there, or 0 when it is ill-formed; `prefijo` is how many bytes a decoder skips
// for an ill-formed one (the maximal prefix of a well-formed sequence, at least one byte: the
// "substitution of maximal subparts" practice). Follows the table of well-formed byte
// sequences of the Unicode standard (ch. 3).
struct Paso {
    size_t valida;
    size_t prefijo;
};

Paso paso(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) return {1, 1};
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {0, 1};
    }
    size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
        ++k;
        while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    }
    return {k == n ? n : 0, k};
}

size_t secuencia_valida(std::string_view s, size_t i) { return paso(s, i).valida; }

}  // namespace

std::size_t largo_secuencia_utf8(std::string_view s, std::size_t i) {
    return i < s.size() ? secuencia_valida(s, i) : 0;
}

bool es_utf8_valido(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = secuencia_valida(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_con_reemplazos(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = secuencia_valida(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += paso(s, i).prefijo;
        }
    }
    return out;
}

char32_t punto_de_codigo_utf8(std::string_view s, size_t i, size_t n) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (n == 1) return b(0);
    char32_t cp = b(0) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

}  // namespace vk
