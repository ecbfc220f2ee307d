// Listing of an S3-compatible object store (ListObjectsV2 over plain GET), read with a minimal
// scan for the two elements it needs instead of an XML parser.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk {

// Bounds of one listing. No real depot comes near them (a game of 100 GB is about 50 000 keys
// with both clients' blocks); a server that keeps sending keys, pages or a trickle past them
// is stopped instead of holding the plan.
struct LimitesListado {
    std::size_t paginas = 1'000;
    std::size_t keys = 200'000;
    std::uint64_t bytes_por_pagina = 8ull * 1024 * 1024;
    std::chrono::milliseconds por_pagina = std::chrono::seconds(30);
    std::chrono::milliseconds total = std::chrono::minutes(3);
};

// A listing's pages and keys counted against its bounds as it goes, by every reader of a
// listing (the installer's here and the publisher's upload).
class CuentaDeListado {
  public:
    explicit CuentaDeListado(const LimitesListado& limites) : limites_(limites) {}
    // Before another page is asked for: fails with "ListObjectsV2: más de {n} páginas".
    Resultado<void> otra_pagina();
    // Before `n` more keys are kept: fails with "ListObjectsV2: más de {n} keys".
    Resultado<void> mas_keys(std::size_t n);

  private:
    LimitesListado limites_;
    std::size_t paginas_ = 0;
    std::size_t keys_ = 0;
};

// Every key of the bucket at `base` (the origin's base URL, which addresses the bucket), in
// page order. Each page is the GET base + "?list-type=2&max-keys=1000" [+ "&continuation-token="
// + the encoded token] on a client of its own with the origins' limits (15 s to connect, 60 s
// without a byte), no retries, within the page's and what is left of the whole listing's time.
// Fails with the HTTP client's error, "ListObjectsV2 HTTP {status}" (e.g. "ListObjectsV2 HTTP
// 403 Forbidden"), "ListObjectsV2: más de {n} páginas", "ListObjectsV2: más de {n} keys",
// "ListObjectsV2: más de {n} s" or the page's size error; keys of earlier pages are then
// dropped.
Resultado<std::vector<std::string>> listar_keys(std::string_view base,
                                                const LimitesListado& limites = {});

// The texts of all <etiqueta>…</etiqueta> elements of `texto`, in document order, with the five
// references a store writes decoded in one pass (base/elementos_xml.hpp); an unterminated last
// element is not returned.
std::vector<std::string> textos_de_etiqueta(std::string_view texto, std::string_view etiqueta);

}  // namespace vk
