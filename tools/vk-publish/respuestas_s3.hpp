// What an S3-compatible store answers, read from its XML (base/elementos_xml.hpp, the scan the
// installer's listing reads with): a page of a listing, an error, the identity of a multipart
// upload. The store is not trusted: every reader bounds what it keeps and refuses what it
// cannot read rather than guessing (texts through `sin_entidades`, which refuses what it
// cannot resolve, where the installer's listing keeps it as written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk::publicar {

// One object as a listing shows it. `etag` without its quotes.
struct ObjetoRemoto {
    std::string key;
    std::uint64_t tam = 0;
    std::string etag;
};

// One page of ListObjectsV2.
struct PaginaListado {
    std::vector<ObjetoRemoto> objetos;
    std::optional<std::string> siguiente;  // NextContinuationToken when IsTruncated is true
};

// Reads a ListBucketResult. Fails on anything else, on a <Contents> without <Key> or with a
// <Size> that is not a number, and on a truncated page without a continuation token.
Resultado<PaginaListado> leer_pagina_listado(std::string_view xml);

// <Error><Code>…</Code><Message>…</Message></Error>, each text cut to 300 bytes; nullopt
// when the body is not such an error.
struct ErrorRemoto {
    std::string codigo;
    std::string mensaje;
};
std::optional<ErrorRemoto> leer_error_remoto(std::string_view xml);

// The <UploadId> of an InitiateMultipartUploadResult.
Resultado<std::string> leer_upload_id(std::string_view xml);

}  // namespace vk::publicar
