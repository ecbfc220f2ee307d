/*
 * Reads the XML bodies an S3-compatible store sends back: a ListObjectsV2 page, an <Error>
 * document and the UploadId of a new multipart upload. Each reader scans with siguiente_elemento,
 * whose `desde` carries the scan position from one call to the next. Texts pass through
 * sin_entidades before they are kept. A missing or unreadable required field fails the whole read;
 * it is never skipped. ErrorRemoto texts are the exception: when their entities cannot be resolved
 * they fall back to the raw text, and they are cut to a fixed length.
 */
#include "respuestas_s3.hpp"

#include <charconv>

#include "base/elementos_xml.hpp"

namespace vk::publicar {

namespace {

// Byte limit for each text of an ErrorRemoto, applied after entities are resolved.
constexpr size_t kMaxTextoError = 300;

// First element `nombre` searched from the start of `xml`. Used inside one <Contents> or <Error>
// so a match cannot come from a sibling.
std::optional<std::string_view> elemento(std::string_view xml, std::string_view nombre) {
    size_t desde = 0;
    return siguiente_elemento(xml, nombre, desde);
}

}  // namespace

Resultado<PaginaListado> leer_pagina_listado(std::string_view xml) {
    // A body that is not a listing at all, such as an error or an HTML page, is refused before any
    // <Contents> is looked at.
    if (xml.find("<ListBucketResult") == std::string_view::npos) {
        return fallo("la respuesta del listado no es un ListBucketResult");
    }
    PaginaListado pagina;
    size_t desde = 0;
    while (auto contenido = siguiente_elemento(xml, "Contents", desde)) {
        auto key = elemento(*contenido, "Key");
        auto tam = elemento(*contenido, "Size");
        if (!key || !tam) return fallo("el listado tiene un <Contents> sin <Key> o sin <Size>");
        ObjetoRemoto o;
        auto k = sin_entidades(*key);
        if (!k || k->empty()) return fallo("el listado tiene un <Key> ilegible");
        o.key = std::move(*k);
        // Only a whole unsigned decimal is accepted. "12a" stops `p` at 'a', and "-1" or "" give
        // an error code; all of them are refused below.
        auto [p, ec] = std::from_chars(tam->data(), tam->data() + tam->size(), o.tam);
        if (tam->empty() || ec != std::errc() || p != tam->data() + tam->size()) {
            return fallo("el listado tiene un <Size> que no es un número");
        }
        // ETag is optional: a missing or unresolvable one leaves `etag` empty instead of failing
        // the page.
        if (auto etag = elemento(*contenido, "ETag")) {
            auto e = sin_entidades(*etag);
            if (e) {
                std::string_view v = *e;
                // Strips every leading and trailing quote, so "\"abc\"" (or &quot;abc&quot; once
                // resolved) becomes abc.
                while (!v.empty() && v.front() == '"')
                    v.remove_prefix(1);
                while (!v.empty() && v.back() == '"')
                    v.remove_suffix(1);
                o.etag = v;
            }
        }
        pagina.objetos.push_back(std::move(o));
    }
    // Only the exact text "true" continues the listing; any other value or a missing element ends
    // it.
    auto truncado = elemento(xml, "IsTruncated");
    if (truncado && *truncado == "true") {
        auto token = elemento(xml, "NextContinuationToken");
        auto t = token ? sin_entidades(*token) : std::nullopt;
        if (!t || t->empty()) return fallo("el listado sigue pero no da NextContinuationToken");
        pagina.siguiente = std::move(*t);
    }
    return pagina;
}

// Returns nullopt unless there is an <Error> with a <Code>. A missing <Message> leaves `mensaje`
// empty.
std::optional<ErrorRemoto> leer_error_remoto(std::string_view xml) {
    size_t desde = 0;
    auto error = siguiente_elemento(xml, "Error", desde);
    if (!error) return std::nullopt;
    auto codigo = elemento(*error, "Code");
    if (!codigo) return std::nullopt;
    auto mensaje = elemento(*error, "Message");
    ErrorRemoto e;
    // An unresolvable code is kept as written rather than dropped, then cut to kMaxTextoError
    // bytes.
    e.codigo = sin_entidades(*codigo).value_or(std::string(*codigo)).substr(0, kMaxTextoError);
    if (mensaje) {
        e.mensaje =
            sin_entidades(*mensaje).value_or(std::string(*mensaje)).substr(0, kMaxTextoError);
    }
    return e;
}

Resultado<std::string> leer_upload_id(std::string_view xml) {
    auto id = elemento(xml, "UploadId");
    auto texto = id ? sin_entidades(*id) : std::nullopt;
    // An id that is empty, unresolvable or longer than 1024 bytes is refused. It is later sent
    // back in every part's query.
    if (!texto || texto->empty() || texto->size() > 1024) {
        return fallo("la respuesta de CreateMultipartUpload no trae un <UploadId>");
    }
    return *texto;
}

}  // namespace vk::publicar
