/*
 * Decides which object keys may be fetched and turns a safe key into a URL. url_objeto runs
 * key_segura first and percent-encodes only keys that pass, so an unsafe key never reaches a URL.
 */
#include "base/claves_objeto.hpp"

#include "base/citar.hpp"
#include "base/utf8.hpp"

namespace vk {
namespace {

// A segment (split on "/" and "\") that is exactly one of `prohibidos`.
template <size_t N>
bool tiene_segmento(std::string_view ruta, const std::string_view (&prohibidos)[N]) {
    // Empty segments, such as the one between the slashes of "a//b", compare equal to neither "."
    // nor ".." and so pass.
    size_t inicio = 0;
    while (true) {
        size_t fin = ruta.find_first_of("/\\", inicio);
        std::string_view seg =
            ruta.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio);
        for (std::string_view p : prohibidos) {
            if (seg == p) return true;
        }
        // The last segment runs to the end of the string and is checked before the loop stops, so
        // "a/.." is caught.
        if (fin == std::string_view::npos) return false;
        inicio = fin + 1;
    }
}

}  // namespace

// Byte checks come after the UTF-8 scan, and key[1] is read only when the size is above 1.
bool key_segura(std::string_view key) {
    static constexpr std::string_view kPuntos[] = {".", ".."};
    if (key.empty()) return false;
    // A NUL ends the name where the system opens it, and the other controls and ill-formed
    // bytes name something else on some system or in some message.
    for (std::size_t i = 0; i < key.size();) {
        const std::size_t n = largo_secuencia_utf8(key, i);
        // A length of 0 marks bytes that are not well-formed UTF-8, such as a truncated or
        // overlong sequence, and the whole key is refused.
        if (n == 0) return false;
        const char32_t c = punto_de_codigo_utf8(key, i, n);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += n;
    }
    if (key[0] == '/' || key[0] == '\\') return false;
    // Refuses any second byte of ':' ("C:x", "1:x"), while "xy:z" passes.
    if (key.size() > 1 && key[1] == ':') return false;
    return !tiene_segmento(key, kPuntos);
}

std::string codificar_key(std::string_view texto) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(texto.size());
    for (char ch : texto) {
        const auto b = static_cast<unsigned char>(ch);
        // Example: "%" is not in the set and becomes "%25", so the text "%7e" encodes to "%257e"
        // and is never read as an existing escape.
        const bool tal_cual = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                              (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                              b == '~' || b == '/';
        if (tal_cual) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high nibble comes first: 0x2B ('+') gives "%2B".
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

// `base` is used as given; a trailing "/" in it would give "//" before the key.
Resultado<std::string> url_objeto(std::string_view base, std::string_view key) {
    if (!key_segura(key)) return fallo("key inseguro (traversal): {}", citar(key));
    std::string url(base);
    url += '/';
    url += codificar_key(key);
    return url;
}

}  // namespace vk
