// Listing of an S3-compatible object store (ListObjectsV2 over plain GET), read with a minimal
// scan for the two elements it needs instead of an XML parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace vk {

// No real depot needs more pages than this (10 million keys at 1000 a page); a server that keeps
// sending a continuation token past it is stopped instead of holding the plan forever.
inline constexpr std::size_t kPaginasMaximas = 10'000;

// Every key of the bucket at `base` (the origin's base URL, which addresses the bucket), in
// page order. Each page is the GET base + "?list-type=2&max-keys=1000" [+ "&continuation-token="
// + the encoded token] on a client of its own with the origins' limits (15 s to connect, 60 s
// without data), no retries. Fails with the HTTP client's error, "ListObjectsV2 HTTP {status}"
// (e.g. "ListObjectsV2 HTTP 403 Forbidden") or "ListObjectsV2: más de {n} páginas"; keys of
// earlier pages are then dropped.
Resultado<std::vector<std::string>> listar_keys(std::string_view base);

// The same with another page bound (tests).
Resultado<std::vector<std::string>> listar_keys(std::string_view base, std::size_t paginas_maximas);

// The texts of all <etiqueta>…</etiqueta> elements of `texto`, in document order, with the five
// XML entities decoded in one pass; an unterminated last element is not returned.
std::vector<std::string> textos_de_etiqueta(std::string_view texto, std::string_view etiqueta);

}  // namespace vk
