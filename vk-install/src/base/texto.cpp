/*
 * Trims white space from both ends of a UTF-8 string without copying, decoding one code point at a
 * time, and converts bytes to and from hexadecimal.
 */
#include "base/texto.hpp"

namespace vk {
namespace {

bool es_espacio(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `i` (which must begin a well-formed sequence the
// caller has not verified: ill-formed input yields a non-space value). Returns its length.
size_t decodificar(std::string_view s, size_t i, char32_t& cp) {
    // Reads past the end as 0, so a truncated sequence fails the continuation check instead of
    // reading out of bounds.
    auto b = [&](size_t k) -> uint8_t { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    uint8_t c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The lead byte sets the length; a continuation byte in lead position gives U+FFFD and a step
    // of one.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1) {
        cp = 0xFFFD;
        return 1;
    }
    // `0x7F >> n` keeps the payload bits of the lead: for E3 80 80, n is 3, the mask is 0x0F,
    // giving 3, then 0xC0, then 0x3000.
    cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return n;
}

}  // namespace

std::string_view recortar_espacios(std::string_view s) {
    size_t inicio = 0;
    while (inicio < s.size()) {
        char32_t cp;
        size_t n = decodificar(s, inicio, cp);
        if (!es_espacio(cp)) break;
        inicio += n;
    }
    size_t fin = s.size();
    while (fin > inicio) {
        // Step back to the start of the last code point.
        size_t k = fin - 1;
        while (k > inicio && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80 && fin - k < 4) --k;
        char32_t cp;
        size_t n = decodificar(s, k, cp);
        // If decoding from `k` does not end exactly at `fin`, the tail is a fragment and is kept.
        if (k + n != fin || !es_espacio(cp)) break;
        fin = k;
    }
    // The result views into `s` and is empty when every code point was white space.
    return s.substr(inicio, fin - inicio);
}

std::string a_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigitos[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first, so 0xAB gives "ab".
        out.push_back(kDigitos[b >> 4]);
        out.push_back(kDigitos[b & 0xF]);
    }
    return out;
}

std::optional<std::array<std::uint8_t, 32>> de_hex_32(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    auto valor = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 32> out{};
    for (size_t i = 0; i < 32; ++i) {
        int hi = valor(hex[2 * i]), lo = valor(hex[2 * i + 1]);
        // One non-hex character anywhere refuses the whole text; otherwise "ab" gives `hi << 4 |
        // lo` = 0xAB.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace vk
