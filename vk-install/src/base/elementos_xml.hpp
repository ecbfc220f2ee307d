// The few XML answers of an S3-compatible store (a listing page, an error, an upload's
// identity), read by a scan for exact elements instead of an XML parser: "<nombre>" and
// "</nombre>" are matched as exact, case-sensitive text, so an opening tag with attributes or
// blanks does not match, and nested markup or CDATA stays in the text. The installer's
// listing and the publisher's readers share the scan; each decodes the text its own way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vk {

// The raw text of the first <nombre>…</nombre> that opens at or after `desde`; `desde` then
// moves past its closing tag. nullopt when no element opens there or the one that opens is
// not closed (`desde` is left as it was).
std::optional<std::string_view> siguiente_elemento(std::string_view xml, std::string_view nombre,
                                                   std::size_t& desde);

// The five references a store writes, "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;", decoded
// in one left-to-right pass ("&amp;lt;" gives "&lt;"); every other reference stays as written.
// How the installer reads the keys it lists: whatever a store sends gives a text.
std::string con_cinco_referencias(std::string_view crudo);

// The text with the five named entities ("&apos;", not "&#39;") and every numeric character
// reference resolved; nullopt on an unknown or malformed reference, or one of a code point
// that is not a character. How the publisher reads: a name it may send back to the store must
// be read exactly or not at all.
std::optional<std::string> sin_entidades(std::string_view xml);

}  // namespace vk
