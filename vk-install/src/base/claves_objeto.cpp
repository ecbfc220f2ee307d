#include "base/claves_objeto.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace vk {
namespace {

// Decodes the well-formed sequence of `n` bytes at `s[i]`.
char32_t punto_de_codigo(std::string_view s, size_t i, size_t n) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (n == 1) return b(0);
    char32_t cp = b(0) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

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

// A segment (split on "/" and "\") that is exactly one of `prohibidos`.
template <size_t N>
bool tiene_segmento(std::string_view ruta, const std::string_view (&prohibidos)[N]) {
    size_t inicio = 0;
    while (true) {
        size_t fin = ruta.find_first_of("/\\", inicio);
        std::string_view seg =
            ruta.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio);
        for (std::string_view p : prohibidos) {
            if (seg == p) return true;
        }
        if (fin == std::string_view::npos) return false;
        inicio = fin + 1;
    }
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
        const char32_t c = punto_de_codigo(nombre, i, n);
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

bool key_segura(std::string_view key) {
    static constexpr std::string_view kPuntos[] = {".", ".."};
    if (key.empty()) return false;
    // A NUL ends the name where the system opens it, and the other controls and ill-formed
    // bytes name something else on some system or in some message.
    for (std::size_t i = 0; i < key.size();) {
        const std::size_t n = largo_secuencia_utf8(key, i);
        if (n == 0) return false;
        const char32_t c = punto_de_codigo(key, i, n);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += n;
    }
    if (key[0] == '/' || key[0] == '\\') return false;
    if (key.size() > 1 && key[1] == ':') return false;
    return !tiene_segmento(key, kPuntos);
}

std::string codificar_key(std::string_view texto) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(texto.size());
    for (char ch : texto) {
        const auto b = static_cast<unsigned char>(ch);
        const bool tal_cual = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                              (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                              b == '~' || b == '/';
        if (tal_cual) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

Resultado<std::string> url_objeto(std::string_view base, std::string_view key) {
    if (!key_segura(key)) return fallo("key inseguro (traversal): {}", citar(key));
    std::string url(base);
    url += '/';
    url += codificar_key(key);
    return url;
}

}  // namespace vk
