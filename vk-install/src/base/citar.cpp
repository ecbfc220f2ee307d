#include "base/citar.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8.hpp"

namespace vk {
namespace {

// Characters that would hide, reorder or break the text of a message if written as they are:
// C0 and C1 controls, DEL, and the invisible format characters (soft hyphen, zero-width
// characters, line and paragraph separators, bidirectional embeddings, overrides and isolates,
// word joiners, the byte order mark, interlinear annotation marks, tags) and noncharacters.
bool es_invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c == 0xE0001 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::string citar(std::string_view nombre) {
    std::string out = "\"";
    for (size_t i = 0; i < nombre.size();) {
        const size_t n = largo_secuencia_utf8(nombre, i);
        if (n == 0) {
            // Not UTF-8: the byte itself, so two different names never look the same.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(nombre[i]));
            ++i;
            continue;
        }
        const char32_t c = punto_de_codigo_utf8(nombre, i, n);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (es_invisible(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(nombre.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

}  // namespace vk
