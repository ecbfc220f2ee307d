// Listing of an S3-compatible object store (ListObjectsV2 over plain GET), read with a minimal
// scan for the two elements it needs instead of an XML parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace vk {

// Every key of the bucket at `base` (the origin's base URL, which addresses the bucket), in
// page order. Fails with the HTTP client's error or "ListObjectsV2 HTTP {status}".
Resultado<std::vector<std::string>> listar_keys(std::string_view base);

// The texts of all <etiqueta>…</etiqueta> elements of `texto`, in document order, with the five
// XML entities decoded in one pass; an unterminated last element is not returned.
std::vector<std::string> textos_de_etiqueta(std::string_view texto, std::string_view etiqueta);

}  // namespace vk
