#include "respuestas_s3.hpp"

#include <charconv>

namespace vk::publicar {

namespace {

constexpr size_t kMaxTextoError = 300;

// The text between <nombre> and </nombre> from `desde` on; `desde` moves past it.
std::optional<std::string_view> elemento(std::string_view xml, std::string_view nombre,
                                         size_t& desde) {
    const std::string abre = "<" + std::string(nombre) + ">";
    const std::string cierra = "</" + std::string(nombre) + ">";
    const size_t a = xml.find(abre, desde);
    if (a == std::string_view::npos) return std::nullopt;
    const size_t ini = a + abre.size();
    const size_t c = xml.find(cierra, ini);
    if (c == std::string_view::npos) return std::nullopt;
    desde = c + cierra.size();
    return xml.substr(ini, c - ini);
}

std::optional<std::string_view> elemento(std::string_view xml, std::string_view nombre) {
    size_t desde = 0;
    return elemento(xml, nombre, desde);
}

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

std::optional<std::string> sin_entidades(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] != '&') {
            out += xml[i];
            continue;
        }
        const size_t fin = xml.find(';', i);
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
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string_view num = ref.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), cp, hex ? 16 : 10);
            if (num.empty() || ec != std::errc() || p != num.data() + num.size() || cp == 0 ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return std::nullopt;
            }
            anadir_utf8(out, cp);
        } else {
            return std::nullopt;
        }
        i = fin;
    }
    return out;
}

Resultado<PaginaListado> leer_pagina_listado(std::string_view xml) {
    if (xml.find("<ListBucketResult") == std::string_view::npos) {
        return fallo("la respuesta del listado no es un ListBucketResult");
    }
    PaginaListado pagina;
    size_t desde = 0;
    while (auto contenido = elemento(xml, "Contents", desde)) {
        auto key = elemento(*contenido, "Key");
        auto tam = elemento(*contenido, "Size");
        if (!key || !tam) return fallo("el listado tiene un <Contents> sin <Key> o sin <Size>");
        ObjetoRemoto o;
        auto k = sin_entidades(*key);
        if (!k || k->empty()) return fallo("el listado tiene un <Key> ilegible");
        o.key = std::move(*k);
        auto [p, ec] = std::from_chars(tam->data(), tam->data() + tam->size(), o.tam);
        if (tam->empty() || ec != std::errc() || p != tam->data() + tam->size()) {
            return fallo("el listado tiene un <Size> que no es un número");
        }
        if (auto etag = elemento(*contenido, "ETag")) {
            auto e = sin_entidades(*etag);
            if (e) {
                std::string_view v = *e;
                while (!v.empty() && v.front() == '"')
                    v.remove_prefix(1);
                while (!v.empty() && v.back() == '"')
                    v.remove_suffix(1);
                o.etag = v;
            }
        }
        pagina.objetos.push_back(std::move(o));
    }
    auto truncado = elemento(xml, "IsTruncated");
    if (truncado && *truncado == "true") {
        auto token = elemento(xml, "NextContinuationToken");
        auto t = token ? sin_entidades(*token) : std::nullopt;
        if (!t || t->empty()) return fallo("el listado sigue pero no da NextContinuationToken");
        pagina.siguiente = std::move(*t);
    }
    return pagina;
}

std::optional<ErrorRemoto> leer_error_remoto(std::string_view xml) {
    size_t desde = 0;
    auto error = elemento(xml, "Error", desde);
    if (!error) return std::nullopt;
    auto codigo = elemento(*error, "Code");
    if (!codigo) return std::nullopt;
    auto mensaje = elemento(*error, "Message");
    ErrorRemoto e;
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
    if (!texto || texto->empty() || texto->size() > 1024) {
        return fallo("la respuesta de CreateMultipartUpload no trae un <UploadId>");
    }
    return *texto;
}

}  // namespace vk::publicar
