#include "s3.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "base/texto.hpp"
#include "ficheros.hpp"
#include "origen/cabeceras.hpp"
#include "origen/http.hpp"
#include "origen/manija_http.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// What a store may send back at most: a listing page of 1000 keys is well under 1 MiB.
constexpr size_t kMaxRespuesta = 8 << 20;

bool caracter_de_cubo(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "http://" to a loopback host, with or without a port and a path.
bool es_http_local(std::string_view url) {
    constexpr std::string_view kHttp = "http://";
    if (!url.starts_with(kHttp)) return false;
    url.remove_prefix(kHttp.size());
    // "http://localhost:x@elsewhere" names another host.
    if (url.substr(0, url.find('/')).find('@') != std::string_view::npos) return false;
    for (std::string_view anfitrion : {"127.0.0.1", "[::1]", "localhost"}) {
        if (!url.starts_with(anfitrion)) continue;
        const std::string_view resto = url.substr(anfitrion.size());
        if (resto.empty() || resto.front() == ':' || resto.front() == '/') return true;
    }
    return false;
}

// Control characters of a store's text are not written to the publisher's terminal.
std::string legible(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return s;
}

std::string sha256_hex(std::string_view datos) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(datos.data(), datos.size(), d, &n, EVP_sha256(), nullptr);
    return a_hex(std::span<const std::uint8_t>(d, n));
}

// The SHA-256 of a stretch of a file, in lower-case hex.
Resultado<std::string> sha256_de_tramo(const Tramo& tramo) {
    auto lector = Lector::abrir(tramo.fichero);
    if (!lector) return fallo(std::move(lector.error()));
    if (auto r = lector->saltar(tramo.desde); !r) return fallo(std::move(r.error()));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return fallo("OpenSSL no pudo preparar SHA-256");
    }
    std::uint64_t falta = tramo.tam;
    while (falta > 0) {
        auto trozo = lector->leer();
        if (!trozo) return fallo(std::move(trozo.error()).con_contexto(tramo.fichero.string()));
        if (trozo->empty()) return fallo("{}: es más corto de lo esperado", tramo.fichero.string());
        const auto n = static_cast<size_t>(std::min<std::uint64_t>(trozo->size(), falta));
        EVP_DigestUpdate(ctx.get(), trozo->data(), n);
        falta -= n;
    }
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &n);
    return a_hex(std::span<const std::uint8_t>(d, n));
}

struct Respuesta {
    long estado = 0;
    std::string cuerpo;
    std::string etag;
};

}  // namespace

LeerEntorno entorno_del_proceso() {
    return [](const char* nombre) -> std::optional<std::string> {
        const char* v = std::getenv(nombre);
        if (v == nullptr) return std::nullopt;
        std::string s(v);
        if (s.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
        return s;
    };
}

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
    if (d.cubo.size() < 3 || d.cubo.size() > 63 ||
        !std::all_of(d.cubo.begin(), d.cubo.end(), caracter_de_cubo)) {
        return fallo(
            "{}: un nombre de cubo tiene de 3 a 63 letras minúsculas, cifras, \".\" o \"-\"",
            citar(d.cubo));
    }
    if (!d.prefijo.empty() && d.prefijo.back() != '/') d.prefijo += '/';
    if (!d.prefijo.empty() &&
        (!key_segura(d.prefijo + "x") || d.prefijo.find('\\') != std::string::npos)) {
        return fallo("{}: el prefijo no puede empezar por \"/\" ni tener \"\\\", \".\" o \"..\"",
                     citar(d.prefijo));
    }
    d.region = region.value_or(entorno("AWS_REGION").value_or("us-east-1"));
    if (d.region.empty() || d.region.find_first_of(":/ ") != std::string::npos) {
        return fallo("{}: no es una región", citar(d.region));
    }
    d.endpoint = endpoint.value_or(fmt::format("https://s3.{}.amazonaws.com", d.region));
    while (d.endpoint.ends_with('/'))
        d.endpoint.pop_back();
    // The credentials and the payload travel with every request: plain http only to a store
    // on this machine (a test store, a local mirror).
    if (!d.endpoint.starts_with("https://") && !es_http_local(d.endpoint)) {
        return fallo(
            "{}: --endpoint debe empezar por https:// (http:// solo hacia 127.0.0.1, [::1] o "
            "localhost)",
            citar(d.endpoint));
    }
    return d;
}

struct ClienteS3::Estado {
    DestinoS3 destino;
    CredencialesS3 cred;
    std::unique_ptr<ManijaHttp> manija;

    std::string url(std::string_view key, std::string_view consulta) const {
        std::string u = fmt::format("{}/{}/{}", destino.endpoint, destino.cubo,
                                    codificar_key(destino.prefijo + std::string(key)));
        if (!consulta.empty()) u += fmt::format("?{}", consulta);
        return u;
    }

    // One request. `cuerpo_fichero` or `cuerpo_texto` is the body (PUT and POST).
    ResultadoS3<Respuesta> pedir(std::string_view metodo, const std::string& url,
                                 std::string_view que, const Tramo* cuerpo_fichero,
                                 const std::string* cuerpo_texto, const Enviados& enviados) {
        const auto falla = [](Error e, bool reintentable) {
            return std::unexpected(FalloS3{std::move(e), reintentable});
        };
        // The payload's digest goes into the signature, so a body changed on the way (or a
        // file changed under us) is refused by the store rather than stored.
        std::string digesto;
        if (cuerpo_fichero != nullptr) {
            auto d = sha256_de_tramo(*cuerpo_fichero);
            if (!d) return falla(std::move(d.error()), false);
            digesto = std::move(*d);
        } else {
            digesto = sha256_hex(cuerpo_texto != nullptr ? *cuerpo_texto : std::string_view());
        }

        Respuesta r;
        struct Lectura {
            std::FILE* f = nullptr;
            std::uint64_t falta = 0;
            std::uint64_t hechos = 0;
            const Enviados* enviados = nullptr;
        } lectura;
        struct Cierre {
            std::FILE*& f;
            ~Cierre() {
                if (f != nullptr) std::fclose(f);
            }
        } cierre{lectura.f};
        if (cuerpo_fichero != nullptr) {
            lectura.f = std::fopen(cuerpo_fichero->fichero.c_str(), "rb");
            if (lectura.f == nullptr ||
                ::fseeko(lectura.f, static_cast<off_t>(cuerpo_fichero->desde), SEEK_SET) != 0) {
                return falla(error_del_sistema().con_contexto(cuerpo_fichero->fichero.string()),
                             false);
            }
            lectura.falta = cuerpo_fichero->tam;
            lectura.enviados = &enviados;
        }

        struct Lista {
            curl_slist* l = nullptr;
            ~Lista() { curl_slist_free_all(l); }
            bool agregar(const std::string& linea) {
                curl_slist* nueva = curl_slist_append(l, linea.c_str());
                if (nueva != nullptr) l = nueva;
                return nueva != nullptr;
            }
        } lista;
        bool cabeceras_puestas = lista.agregar(fmt::format("x-amz-content-sha256: {}", digesto));
        if (cred.token) {
            cabeceras_puestas = cabeceras_puestas &&
                                lista.agregar(fmt::format("x-amz-security-token: {}", *cred.token));
        }
        if (cuerpo_fichero != nullptr) {
            cabeceras_puestas =
                cabeceras_puestas && lista.agregar("Content-Type: application/octet-stream");
        }
        if (!cabeceras_puestas) return falla(Error("sin memoria para las cabeceras"), false);

        Resultado<void> puesta = manija->reiniciar();
        const auto poner = [&](CURLoption opcion, auto valor) {
            if (puesta) puesta = manija->fijar(opcion, valor);
        };
        const std::string firma = fmt::format("aws:amz:{}:s3", destino.region);
        poner(CURLOPT_URL, url.c_str());
        poner(CURLOPT_AWS_SIGV4, firma.c_str());
        poner(CURLOPT_USERNAME, cred.id.c_str());
        poner(CURLOPT_PASSWORD, cred.secreto.c_str());
        poner(CURLOPT_HTTPHEADER, lista.l);
        if (metodo == "PUT") {
            poner(CURLOPT_UPLOAD, 1L);
            poner(CURLOPT_INFILESIZE_LARGE,
                  static_cast<curl_off_t>(cuerpo_fichero ? cuerpo_fichero->tam : 0));
            poner(CURLOPT_READDATA, static_cast<void*>(&lectura));
            poner(CURLOPT_READFUNCTION, +[](char* buf, size_t tam, size_t n, void* p) -> size_t {
                auto* l = static_cast<Lectura*>(p);
                if (l->f == nullptr) return 0;
                const size_t quiero =
                    static_cast<size_t>(std::min<std::uint64_t>(tam * n, l->falta));
                const size_t leidos = std::fread(buf, 1, quiero, l->f);
                if (leidos < quiero && std::ferror(l->f)) return CURL_READFUNC_ABORT;
                l->falta -= leidos;
                l->hechos += leidos;
                if (*l->enviados) (*l->enviados)(l->hechos);
                return leidos;
            });
        } else if (metodo == "POST") {
            poner(CURLOPT_POST, 1L);
            poner(CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(cuerpo_texto ? cuerpo_texto->size() : 0));
            poner(CURLOPT_POSTFIELDS, cuerpo_texto ? cuerpo_texto->c_str() : "");
        } else if (metodo == "DELETE") {
            poner(CURLOPT_CUSTOMREQUEST, "DELETE");
        }
        if (!puesta) return falla(std::move(puesta.error()), false);

        LectorCabeceras cabeceras(/*sigue_redirecciones=*/false);
        Receptor receptor;
        receptor.al_cabecera = [&](std::string_view linea) -> Resultado<void> {
            cabeceras.leer(linea);
            return {};
        };
        receptor.al_cuerpo = [&](std::string_view trozo) -> Resultado<void> {
            if (trozo.size() > kMaxRespuesta - r.cuerpo.size()) {
                return fallo("la respuesta del almacén pasa de {} bytes", kMaxRespuesta);
            }
            r.cuerpo.append(trozo);
            return {};
        };
        const FinTransferencia fin = manija->realizar(receptor);
        // The list goes away with this call; the next request resets the handle anyway.
        (void)manija->fijar(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

        if (fin.parada) {
            return falla(Error(fmt::format("{} {}: {}", metodo, que, fin.error->completo())),
                         false);
        }
        if (fin.error) {
            if (fin.codigo == CURLE_COULDNT_RESOLVE_HOST || fin.codigo == CURLE_COULDNT_CONNECT) {
                return std::unexpected(
                    FalloS3{Error(fmt::format("{}: no se puede conectar con el almacén ({})",
                                              destino.endpoint, curl_easy_strerror(fin.codigo))),
                            true, true});
            }
            return falla(Error(fmt::format("{} {}: {}", metodo, que, fin.error->completo())),
                         true);
        }
        r.estado = manija->estado();
        if (cabeceras.final()) {
            if (auto etag = cabeceras.final()->cabeceras.buscar("ETag")) {
                std::string_view e = *etag;
                if (e.size() >= 2 && e.front() == '"' && e.back() == '"') {
                    e = e.substr(1, e.size() - 2);
                }
                if (e.size() < 300) r.etag = std::string(e);
            }
        }
        if (r.estado >= 200 && r.estado <= 299) return r;

        std::string detalle;
        auto remoto = leer_error_remoto(r.cuerpo);
        if (remoto) {
            detalle = legible(remoto->codigo);
            if (!remoto->mensaje.empty()) detalle += ": " + legible(remoto->mensaje);
        }
        if (remoto && remoto->codigo == "NoSuchBucket") {
            return std::unexpected(
                FalloS3{Error(fmt::format("el cubo \"{}\" no existe en {} ({})", destino.cubo,
                                          destino.endpoint, detalle)),
                        false});
        }
        const std::string estado = texto_estado_http(static_cast<int>(r.estado));
        if (r.estado == 403 || r.estado == 401) {
            return std::unexpected(FalloS3{
                Error(fmt::format("{} {}: el almacén rechazó la firma o las credenciales (HTTP "
                                  "{}){}{}; revisa AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY y la "
                                  "región ({})",
                                  metodo, que, estado, detalle.empty() ? "" : ": ", detalle,
                                  destino.region)),
                false});
        }
        const bool reintentable = r.estado >= 500 || r.estado == 429 || r.estado == 408;
        return std::unexpected(FalloS3{Error(fmt::format("{} {}: HTTP {}{}{}", metodo, que, estado,
                                                         detalle.empty() ? "" : ": ", detalle)),
                                       reintentable});
    }
};

ClienteS3::ClienteS3(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
ClienteS3::ClienteS3(ClienteS3&&) noexcept = default;
ClienteS3& ClienteS3::operator=(ClienteS3&&) noexcept = default;
ClienteS3::~ClienteS3() = default;

Resultado<ClienteS3> ClienteS3::crear(const DestinoS3& destino, const CredencialesS3& cred) {
    auto e = std::make_unique<Estado>();
    e->destino = destino;
    e->cred = cred;
    // The installer's rules for a transfer: the same time to connect and the same idle limit.
    // Redirects are not followed: a store answers a signed request itself. Only the
    // endpoint's own scheme is spoken.
    const OpcionesCliente reglas = opciones_de_origen();
    auto manija = ManijaHttp::crear(
        {.limite_conexion = reglas.limite_conexion,
         .limite_sin_datos = reglas.limite_lectura,
         .redirecciones = 0,
         .protocolos = destino.endpoint.starts_with("https://") ? "https" : "http"});
    if (!manija) return fallo(std::move(manija.error()).con_contexto("preparar el cliente S3"));
    e->manija = std::move(*manija);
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
        for (char c : p)
            q += c == '/' ? std::string("%2F") : std::string(1, c);
        consulta += fmt::format("&prefix={}", q);
    }
    const std::string url =
        fmt::format("{}/{}?{}", e_->destino.endpoint, e_->destino.cubo, consulta);
    auto r = e_->pedir("GET", url, "listado", nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    auto pagina = leer_pagina_listado(r->cuerpo);
    if (!pagina) return std::unexpected(FalloS3{pagina.error(), false});
    return *pagina;
}

ResultadoS3<void> ClienteS3::poner(std::string_view key, const Tramo& cuerpo,
                                   const Enviados& enviados) {
    auto r = e_->pedir("PUT", e_->url(key, ""), key, &cuerpo, nullptr, enviados);
    if (!r) return std::unexpected(r.error());
    return {};
}

ResultadoS3<std::string> ClienteS3::iniciar_partes(std::string_view key) {
    const std::string vacio;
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
    const std::string consulta =
        fmt::format("partNumber={}&uploadId={}", numero, codificar_key(upload_id));
    auto r = e_->pedir("PUT", e_->url(key, consulta), key, &cuerpo, nullptr, enviados);
    if (!r) return std::unexpected(r.error());
    if (r->etag.empty()) {
        return std::unexpected(FalloS3{
            Error(fmt::format("PUT {} (parte {}): la respuesta no trae ETag", key, numero)), true});
    }
    return r->etag;
}

ResultadoS3<void> ClienteS3::completar_partes(std::string_view key, std::string_view upload_id,
                                              const std::vector<std::string>& etags) {
    std::string xml = "<CompleteMultipartUpload>";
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
    auto r = e_->pedir("DELETE", e_->url(key, fmt::format("uploadId={}", codificar_key(upload_id))),
                       key, nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

ResultadoS3<void> ClienteS3::borrar(std::string_view key) {
    auto r = e_->pedir("DELETE", e_->url(key, ""), key, nullptr, nullptr, {});
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace vk::publicar
