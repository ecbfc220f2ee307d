/*
 * Picks the text of simple XML elements by searching for literal tags, and decodes entity
 * references into plain text. siguiente_elemento is called repeatedly with the same `desde` to
 * walk the elements of one name in order. con_cinco_referencias decodes five fixed references and
 * leaves anything else as it is, while sin_entidades decodes the named and numeric forms and
 * refuses the whole text on any reference it cannot read.
 */
#include "base/elementos_xml.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

namespace vk {
namespace {

// Writes one code point as UTF-8; callers must pass at most 0x10FFFF and no surrogate. Example:
// 0xE9 gives 0xC3 0xA9, and 0x20AC gives 0xE2 0x82 0xAC.
void anadir_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Matches only "<nombre>" with no attributes or spaces. On success `desde` moves past the closing
// tag, so the next call finds the following element; on failure it is left unchanged.
std::optional<std::string_view> siguiente_elemento(std::string_view xml, std::string_view nombre,
                                                   std::size_t& desde) {
    const std::string abre = "<" + std::string(nombre) + ">";
    const std::string cierra = "</" + std::string(nombre) + ">";
    const std::size_t a = xml.find(abre, desde);
    // Without both tags there is no element; the content is not decoded here.
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t inicio = a + abre.size();
    const std::size_t c = xml.find(cierra, inicio);
    if (c == std::string_view::npos) return std::nullopt;
    desde = c + cierra.size();
    return xml.substr(inicio, c - inicio);
}

// Decodes only these five exact spellings in one left-to-right pass. Example: "&amp;lt;" gives
// "&lt;", because decoding continues after the replaced entity. Any other "&" is copied unchanged.
std::string con_cinco_referencias(std::string_view crudo) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntidades{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&#39;", '\''},
    }};
    std::string out;
    out.reserve(crudo.size());
    std::size_t i = 0;
    while (i < crudo.size()) {
        if (crudo[i] == '&') {
            bool hecha = false;
            for (const auto& [entidad, caracter] : kEntidades) {
                if (crudo.substr(i).starts_with(entidad)) {
                    out += caracter;
                    i += entidad.size();
                    hecha = true;
                    break;
                }
            }
            if (hecha) continue;
        }
        out += crudo[i];
        ++i;
    }
    return out;
}

// Strict decoding: any "&" that does not start a known reference makes the whole result nullopt
// instead of a partly decoded string.
std::optional<std::string> sin_entidades(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '&') {
            out += xml[i];
            continue;
        }
        const size_t fin = xml.find(';', i);
        // From "&" to ";" may span at most 12 bytes; "&#x10FFFF;" spans 9.
        if (fin == std::string_view::npos || fin - i > 12) return std::nullopt;
        const std::string_view ref = xml.substr(i + 1, fin - i - 1);
        if (ref == "amp") {
            out += '&';
        } else if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.size() > 1 && ref[0] == '#') {
            // "&#;" never gets here because ref has size 1; "&#x;" leaves num empty and is refused
            // below.
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string_view num = ref.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            // Out-of-range digits make from_chars report an error, so overflow is refused like any
            // other malformed number.
            auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), cp, hex ? 16 : 10);
            // Refuses trailing non-digits, code point 0, values above U+10FFFF and surrogates;
            // "&#65;" and "&#x41;" both give "A".
            if (num.empty() || ec != std::errc() || p != num.data() + num.size() || cp == 0 ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return std::nullopt;
            }
            anadir_utf8(out, cp);
        } else {
            return std::nullopt;
        }
        // Lands on the ";" so the loop's increment moves past it.
        i = fin;
    }
    return out;
}

}  // namespace vk
