#include "s3.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "origen/http.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// What a store may send back at most: a listing page of 1000 keys is well under 1 MiB.
constexpr size_t kMaxRespuesta = 8 << 20;
// Seconds allowed to open a connection before the request fails.
constexpr long kSegundosConexion = 15;
// With CURLOPT_LOW_SPEED_LIMIT of 1 byte/s, a transfer is aborted after this many seconds without
// data.
constexpr long kSegundosSinDatos = 60;

// Lowercase letters, digits, '.' and '-' only; uppercase and '_' are refused.
bool caracter_de_cubo(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Control characters of a store's text are not written to the publisher's terminal.
std::string legible(std::string s) {
    // Bytes below 0x20 and DEL become '?', so a newline or escape sequence cannot reach the
    // terminal. Bytes from 0x80 up are kept, so UTF-8 text survives.
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return s;
}

// HTTP status, body capped at kMaxRespuesta, and the ETag header value without its quotes.
struct Respuesta {
    long estado = 0;
    std::string cuerpo;
    std::string etag;
};

}  // namespace

// A value of only spaces and tabs, such as "  ", reads as unset.
LeerEntorno entorno_del_proceso() {
    return [](const char* nombre) -> std::optional<std::string> {
        const char* v = std::getenv(nombre);
        if (v == nullptr) return std::nullopt;
        std::string s(v);
        if (s.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
        return s;
    };
}

// The id and the secret are both required; the session token stays nullopt when unset.
Resultado<CredencialesS3> credenciales_de(const LeerEntorno& entorno) {
    CredencialesS3 c;
    auto id = entorno("AWS_ACCESS_KEY_ID");
    if (!id) return fallo("falta AWS_ACCESS_KEY_ID (la clave de acceso al almacén) en el entorno");
    auto secreto = entorno("AWS_SECRET_ACCESS_KEY");
    if (!secreto) {
        return fallo(
            "falta AWS_SECRET_ACCESS_KEY (el secreto de la clave de acceso) en el entorno");
    }
    c.id = *id;
    c.secreto = *secreto;
    c.token = entorno("AWS_SESSION_TOKEN");
    return c;
}

Resultado<DestinoS3> destino_de(std::string_view url, std::optional<std::string> endpoint,
                                std::optional<std::string> region, const LeerEntorno& entorno) {
    constexpr std::string_view kEsquema = "s3://";
    if (!url.starts_with(kEsquema)) {
        return fallo("{}: el destino se escribe s3://<cubo>/<prefijo>", citar(url));
    }
    url.remove_prefix(kEsquema.size());
    DestinoS3 d;
    const size_t barra = url.find('/');
    d.cubo = std::string(url.substr(0, barra));
    if (barra != std::string_view::npos) d.prefijo = std::string(url.substr(barra + 1));
    // A 3 to 63 byte bucket name from caracter_de_cubo's set; the length is checked before the
    // characters.
    if (d.cubo.size() < 3 || d.cubo.size() > 63 ||
        !std::all_of(d.cubo.begin(), d.cubo.end(), caracter_de_cubo)) {
        return fallo(
            "{}: un nombre de cubo tiene de 3 a 63 letras minúsculas, cifras, \".\" o \"-\"",
            citar(d.cubo));
    }
    if (!d.prefijo.empty() && d.prefijo.back() != '/') d.prefijo += '/';
    // The prefix is checked as it appears inside a real key, with a name after its final "/".
    if (!d.prefijo.empty() &&
        (!key_segura(d.prefijo + "x") || d.prefijo.find('\\') != std::string::npos)) {
        return fallo("{}: el prefijo no puede empezar por \"/\" ni tener \"\\\", \".\" o \"..\"",
                     citar(d.prefijo));
    }
    // Precedence: the given region, then AWS_REGION, then us-east-1. A blank AWS_REGION reads as
    // unset.
    d.region = region.value_or(entorno("AWS_REGION").value_or("us-east-1"));
    // The region goes into the endpoint's host and into the colon-separated signing string
    // "aws:amz:{region}:s3", so ':', '/' and spaces are refused.
    if (d.region.empty() || d.region.find_first_of(":/ ") != std::string::npos) {
        return fallo("{}: no es una región", citar(d.region));
    }
    d.endpoint = endpoint.value_or(fmt::format("https://s3.{}.amazonaws.com", d.region));
    while (d.endpoint.ends_with('/'))
        d.endpoint.pop_back();
    // Same schemes CURLOPT_PROTOCOLS_STR allows in pedir.
    if (!d.endpoint.starts_with("https://") && !d.endpoint.starts_with("http://")) {
        return fallo("{}: --endpoint debe empezar por https:// o http://", citar(d.endpoint));
    }
    return d;
}

// State behind ClienteS3's unique_ptr: the destination, the credentials and the one easy handle,
// which the destructor frees.
struct ClienteS3::Estado {
    DestinoS3 destino;
    CredencialesS3 cred;
    CURL* curl = nullptr;
    ~Estado() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }

    // Path-style address: endpoint, bucket, then the encoded prefix+key, with `consulta` appended
    // after '?' when present.
    std::string url(std::string_view key, std::string_view consulta) const {
        std::string u = fmt::format("{}/{}/{}", destino.endpoint, destino.cubo,
                                    codificar_key(destino.prefijo + std::string(key)));
        if (!consulta.empty()) u += fmt::format("?{}", consulta);
        return u;
    }

    // One request. `cuerpo_fichero` or `cuerpo_texto` is the body (PUT and POST).
    ResultadoS3<Respuesta> pedir(const char* metodo, const std::string& url, std::string_view que,
                                 const Tramo* cuerpo_fichero, const std::string* cuerpo_texto,
                                 const Enviados& enviados) {
        // Clears every option of the previous request, such as UPLOAD or CUSTOMREQUEST, while
        // libcurl keeps the open connection for reuse.
        curl_easy_reset(curl);
        Respuesta r;
        // State of the read callback: `falta` bytes of the stretch still to send, `hechos` sent so
        // far, and the progress callback.
        struct Lectura {
            std::FILE* f = nullptr;
            std::uint64_t falta = 0;
            std::uint64_t hechos = 0;
            const Enviados* enviados = nullptr;
        } lectura;
        // Holds a reference to lectura.f, so the file is closed on every return, including the
        // early failure returns.
        struct Cierre {
            std::FILE*& f;
            ~Cierre() {
                if (f != nullptr) std::fclose(f);
            }
        } cierre{lectura.f};
        if (cuerpo_fichero != nullptr) {
            lectura.f = std::fopen(cuerpo_fichero->fichero.c_str(), "rb");
            // A file that cannot be opened or positioned is a local error: not retryable.
            if (lectura.f == nullptr ||
                ::fseeko(lectura.f, static_cast<off_t>(cuerpo_fichero->desde), SEEK_SET) != 0) {
                return std::unexpected(FalloS3{
                    error_del_sistema().con_contexto(cuerpo_fichero->fichero.string()), false});
            }
            // Reads stop after `tam` bytes, so only the stretch is sent even when the file goes on
            // past it.
            lectura.falta = cuerpo_fichero->tam;
            lectura.enviados = &enviados;
        }

        curl_slist* cabeceras = nullptr;
        // The body is not hashed into the signature: libcurl signs this header's value.
        cabeceras = curl_slist_append(cabeceras, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
        // Temporary credentials also need their session token sent as a header.
        if (cred.token) {
            cabeceras = curl_slist_append(
                cabeceras, fmt::format("x-amz-security-token: {}", *cred.token).c_str());
        }
        if (cuerpo_fichero != nullptr) {
            cabeceras = curl_slist_append(cabeceras, "Content-Type: application/octet-stream");
        }
        // Frees the header list on every return; it is declared before perform so it outlives it.
        struct Lista {
            curl_slist* l;
            ~Lista() { curl_slist_free_all(l); }
        } lista{cabeceras};

        // provider1:provider2:region:service for CURLOPT_AWS_SIGV4; region eu-west-1 gives
        // "aws:amz:eu-west-1:s3".
        const std::string firma = fmt::format("aws:amz:{}:s3", destino.region);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, firma.c_str());
        // With SigV4 on, libcurl signs with the access key id as user and the secret as password.
        curl_easy_setopt(curl, CURLOPT_USERNAME, cred.id.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, cred.secreto.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cabeceras);
        // No signals for timeouts, as libcurl requires when several handles run on different
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kSegundosConexion);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kSegundosSinDatos);
        // Restricts requests, and any redirect they follow, to http and https.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        const std::string_view m = metodo;
        // PUT streams the stretch with a declared size. Without a file the size is 0, and the
        // callback returns 0 because `f` is null.
        if (m == "PUT") {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(cuerpo_fichero ? cuerpo_fichero->tam : 0));
            curl_easy_setopt(curl, CURLOPT_READDATA, &lectura);
            curl_easy_setopt(
                curl, CURLOPT_READFUNCTION,
                +[](char* buf, size_t tam, size_t n, void* p) -> size_t {
                    auto* l = static_cast<Lectura*>(p);
                    if (l->f == nullptr) return 0;
                    // Never asks for more than is left of the stretch; at falta 0 it returns 0,
                    // which ends the body.
                    const size_t quiero =
                        static_cast<size_t>(std::min<std::uint64_t>(tam * n, l->falta));
                    const size_t leidos = std::fread(buf, 1, quiero, l->f);
                    // A read error aborts the transfer. A short read without an error returns what
                    // was read.
                    if (leidos < quiero && std::ferror(l->f)) return CURL_READFUNC_ABORT;
                    l->falta -= leidos;
                    l->hechos += leidos;
                    // Reports the running total, not the bytes of this call; an empty
                    // std::function is skipped.
                    if (*l->enviados) (*l->enviados)(l->hechos);
                    return leidos;
                });
        } else if (m == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(cuerpo_texto ? cuerpo_texto->size() : 0));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, cuerpo_texto ? cuerpo_texto->c_str() : "");
        } else if (m == "DELETE") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.cuerpo);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t tam, size_t n, void* p) -> size_t {
                auto* s = static_cast<std::string*>(p);
                // Returning 0 makes libcurl stop with CURLE_WRITE_ERROR once the body would pass 8
                // << 20 = 8 388 608 bytes.
                if (s->size() + tam * n > kMaxRespuesta) return 0;
                s->append(d, tam * n);
                return tam * n;
            });
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.etag);
        curl_easy_setopt(
            curl, CURLOPT_HEADERFUNCTION, +[](char* d, size_t tam, size_t n, void* p) -> size_t {
                // Keeps the ETag header in three spellings of its name, minus spaces, quotes and
                // CRLF: `ETag: "abc"\r\n` gives abc. Lines of 300 bytes or more are ignored. Every
                // line is accepted by returning its full size.
                std::string_view linea(d, tam * n);
                if (linea.size() > 5 && linea.size() < 300 &&
                    (linea.starts_with("ETag:") || linea.starts_with("etag:") ||
                     linea.starts_with("Etag:"))) {
                    linea.remove_prefix(5);
                    while (!linea.empty() && (linea.front() == ' ' || linea.front() == '"'))
                        linea.remove_prefix(1);
                    while (!linea.empty() && (linea.back() == '\r' || linea.back() == '\n' ||
                                              linea.back() == '"' || linea.back() == ' '))
                        linea.remove_suffix(1);
                    *static_cast<std::string*>(p) = std::string(linea);
                }
                return tam * n;
            });

        const CURLcode c = curl_easy_perform(curl);
        if (c != CURLE_OK) {
            // An unresolvable or unreachable host is retryable and also marked sin_conexion, so
            // callers can decide whether an unreachable store is retried.
            if (c == CURLE_COULDNT_RESOLVE_HOST || c == CURLE_COULDNT_CONNECT) {
                return std::unexpected(
                    FalloS3{Error(fmt::format("{}: no se puede conectar con el almacén ({})",
                                              destino.endpoint, curl_easy_strerror(c))),
                            true, true});
            }
            // The cap in the write callback was hit; sending the request again would hit it again.
            if (c == CURLE_WRITE_ERROR) {
                return std::unexpected(
                    FalloS3{Error(fmt::format("{} {}: la respuesta del almacén pasa de {} bytes",
                                              metodo, que, kMaxRespuesta)),
                            false});
            }
            // Other transport failures, such as timeouts and resets, are retryable.
            return std::unexpected(
                FalloS3{Error(fmt::format("{} {}: {}", metodo, que, curl_easy_strerror(c))), true});
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.estado);
        // Any 2xx is returned with its body unchecked; completar_partes looks for an error inside
        // it.
        if (r.estado >= 200 && r.estado <= 299) return r;

        std::string detalle;
        // The detail comes from the store's XML error when there is one, with control characters
        // replaced.
        auto remoto = leer_error_remoto(r.cuerpo);
        if (remoto) {
            detalle = legible(remoto->codigo);
            if (!remoto->mensaje.empty()) detalle += ": " + legible(remoto->mensaje);
        }
        // A missing bucket is not retryable, whatever status it came with.
        if (remoto && remoto->codigo == "NoSuchBucket") {
            return std::unexpected(
                FalloS3{Error(fmt::format("el cubo \"{}\" no existe en {} ({})", destino.cubo,
                                          destino.endpoint, detalle)),
                        false});
        }
        const std::string estado = texto_estado_http(static_cast<int>(r.estado));
        // A refused signature or credentials will not mend on retry; the message names the
        // variables and the region to check.
        if (r.estado == 403 || r.estado == 401) {
            return std::unexpected(FalloS3{
                Error(fmt::format("{} {}: el almacén rechazó la firma o las credenciales (HTTP "
                                  "{}){}{}; revisa AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY y la "
                                  "región ({})",
                                  metodo, que, estado, detalle.empty() ? "" : ": ", detalle,
                                  destino.region)),
                false});
        }
        // Only 5xx, 429 and 408 are retried; any other status, such as 404, fails at once.
        const bool reintentable = r.estado >= 500 || r.estado == 429 || r.estado == 408;
        return std::unexpected(FalloS3{Error(fmt::format("{} {}: HTTP {}{}{}", metodo, que, estado,
                                                         detalle.empty() ? "" : ": ", detalle)),
                                       reintentable});
    }
};

// Defined here, where Estado is complete, because unique_ptr<Estado> needs its full type to move
// and destroy.
ClienteS3::ClienteS3(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
ClienteS3::ClienteS3(ClienteS3&&) noexcept = default;
ClienteS3& ClienteS3::operator=(ClienteS3&&) noexcept = default;
ClienteS3::~ClienteS3() = default;

// Copies the destination and the credentials; fails when libcurl cannot make a handle.
Resultado<ClienteS3> ClienteS3::crear(const DestinoS3& destino, const CredencialesS3& cred) {
    auto e = std::make_unique<Estado>();
    e->destino = destino;
    e->cred = cred;
    e->curl = curl_easy_init();
    if (e->curl == nullptr) return fallo("no se pudo iniciar libcurl");
    return ClienteS3(std::move(e));
}

const DestinoS3& ClienteS3::destino() const {
    return e_->destino;
}

ResultadoS3<PaginaListado> ClienteS3::listar(const std::optional<std::string>& token) {
    // Parameters in the order the signature sorts them.
    std::string consulta;
    if (token) consulta += fmt::format("continuation-token={}&", codificar_key(*token));
    consulta += "list-type=2&max-keys=1000";
    if (!e_->destino.prefijo.empty()) {
        std::string p = codificar_key(e_->destino.prefijo);
        // "/" is a reserved character inside a query value.
        std::string q;
        // Each '/' left in the encoded prefix becomes %2F.
        for (char c : p)
            q += c == '/' ? std::string("%2F") : std::string(1, c);
        consulta += fmt::format("&prefix={}", q);
    }
    // A listing addresses the bucket itself, with no key path.
    const std::string url =
        fmt::format("{}/{}?{}", e_->destino.endpoint, e_->destino.cubo, consulta);
    auto r = e_->pedir("GET", url, "listado", nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    auto pagina = leer_pagina_listado(r->cuerpo);
    // A 2xx body that is not a readable listing is not retried.
    if (!pagina) return std::unexpected(FalloS3{pagina.error(), false});
    return *pagina;
}

ResultadoS3<void> ClienteS3::poner(std::string_view key, const Tramo& cuerpo,
                                   const Enviados& enviados) {
    // One PUT of the whole stretch to prefix+key.
    auto r = e_->pedir("PUT", e_->url(key, ""), key, &cuerpo, nullptr, enviados);
    if (!r) return std::unexpected(r.error());
    return {};
}

ResultadoS3<std::string> ClienteS3::iniciar_partes(std::string_view key) {
    const std::string vacio;
    // `vacio` makes a POST with a zero-length body; "uploads=" is the sub-resource with an empty
    // value.
    auto r = e_->pedir("POST", e_->url(key, "uploads="), key, nullptr, &vacio, {});
    if (!r) return std::unexpected(r.error());
    auto id = leer_upload_id(r->cuerpo);
    if (!id)
        return std::unexpected(
            FalloS3{std::move(id.error()).con_contexto(std::string(key)), false});
    return *id;
}

ResultadoS3<std::string> ClienteS3::poner_parte(std::string_view key, std::string_view upload_id,
                                                std::uint32_t numero, const Tramo& cuerpo,
                                                const Enviados& enviados) {
    // partNumber sorts before uploadId, the order the signature needs.
    const std::string consulta =
        fmt::format("partNumber={}&uploadId={}", numero, codificar_key(upload_id));
    auto r = e_->pedir("PUT", e_->url(key, consulta), key, &cuerpo, nullptr, enviados);
    if (!r) return std::unexpected(r.error());
    // A part accepted without an ETag is retryable, since the part can be sent again under the
    // same number.
    if (r->etag.empty()) {
        return std::unexpected(FalloS3{
            Error(fmt::format("PUT {} (parte {}): la respuesta no trae ETag", key, numero)), true});
    }
    return r->etag;
}

ResultadoS3<void> ClienteS3::completar_partes(std::string_view key, std::string_view upload_id,
                                              const std::vector<std::string>& etags) {
    std::string xml = "<CompleteMultipartUpload>";
    // Part numbers come from positions: etags[0] is part 1. The ETags are kept without quotes, so
    // quotes are added around each one here.
    for (size_t i = 0; i < etags.size(); ++i) {
        xml += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>\"{}\"</ETag></Part>", i + 1,
                           etags[i]);
    }
    xml += "</CompleteMultipartUpload>";
    auto r = e_->pedir("POST", e_->url(key, fmt::format("uploadId={}", codificar_key(upload_id))),
                       key, nullptr, &xml, {});
    if (!r) return std::unexpected(r.error());
    // A store may answer 200 with an error in the body once the parts have been joined.
    if (auto remoto = leer_error_remoto(r->cuerpo)) {
        return std::unexpected(
            FalloS3{Error(fmt::format("POST {}: {}: {}", key, legible(remoto->codigo),
                                      legible(remoto->mensaje))),
                    true});
    }
    return {};
}

ResultadoS3<void> ClienteS3::abortar_partes(std::string_view key, std::string_view upload_id) {
    // Aborting the upload lets the store drop the parts already sent.
    auto r = e_->pedir("DELETE", e_->url(key, fmt::format("uploadId={}", codificar_key(upload_id))),
                       key, nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

ResultadoS3<void> ClienteS3::borrar(std::string_view key) {
    // Any 2xx status counts as deleted.
    auto r = e_->pedir("DELETE", e_->url(key, ""), key, nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace vk::publicar
