// The HTTP client: a thin layer over libcurl for the download origins and the listing.
//
// One `ClienteHttp` per origin. It keeps a pool of long-lived transfer handles so that each
// of several concurrent downloads reuses its own keep-alive connection; DNS answers and TLS
// sessions are shared by all handles of the client. Every call is safe from any thread.
//
// Settings: certificates are verified (libcurl's default), redirects are followed (http and
// https only), no user-agent, default headers or proxy of our own. `iniciar_http()` must run
// once at the top of main(), before any thread starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "origen/cabeceras.hpp"

namespace vk {

// Global libcurl set-up; call once before any thread starts (further calls do nothing).
void iniciar_http();

struct RespuestaConCuerpo {
    int estado = 0;
    Cabeceras cabeceras;
    std::string cuerpo;
};

// Why a request did not complete.
struct FalloHttp {
    enum class Fase {
        peticion,   // no response: connection, TLS, redirects, time limit before the headers
        cuerpo,     // the headers arrived, then the body broke off or ran out of time
        cancelada,  // a callback of the caller stopped the transfer; `error` is its own
    };
    Fase fase;
    Error error;  // libcurl's own text for the first two phases

    // `error` under the context that fits the phase ("GET {}" / "leer {}"); a cancelled
    // transfer keeps the caller's error as it is.
    Error en_contexto(std::string al_pedir, std::string al_leer) const;
};
template <class T>
using ResultadoHttp = std::expected<T, FalloHttp>;

struct OpcionesCliente {
    // Time allowed to connect (TCP and TLS); libcurl's own default when absent.
    std::optional<std::chrono::milliseconds> limite_conexion;
    // A transfer fails after this long without receiving a single byte (of headers or body);
    // no limit when absent.
    std::optional<std::chrono::seconds> limite_lectura;
};
// The settings of an origin's client: 15 s to connect, 60 s without data.
OpcionesCliente opciones_de_origen();

// A streamed GET. Every callback may stop the transfer by returning an error, which the
// request then returns unchanged with phase `cancelada`.
struct PeticionGet {
    std::string url;
    // Extra request headers, e.g. {"Range", "bytes=1024-"}.
    std::vector<std::pair<std::string, std::string>> cabeceras;
    // Limit on the whole request: connection, response and body.
    std::optional<std::chrono::milliseconds> limite_total;
    // Once, when the final response's status line and headers have arrived.
    std::function<Resultado<void>(const RespuestaHttp&)> al_responder;
    // Each chunk of the body, in order.
    std::function<Resultado<void>(std::string_view)> al_recibir;
    // Periodically while the transfer runs, at least once a second even when no data comes.
    std::function<Resultado<void>()> al_latir;
};

class ClienteHttp {
  public:
    // Fails with libcurl's reason when the client cannot be made.
    static Resultado<std::shared_ptr<ClienteHttp>> crear(const OpcionesCliente& opciones);
    ~ClienteHttp();
    ClienteHttp(const ClienteHttp&) = delete;
    ClienteHttp& operator=(const ClienteHttp&) = delete;

    // Streams one GET through the callbacks; returns the final status and headers whatever
    // the status is.
    ResultadoHttp<RespuestaHttp> get(const PeticionGet& peticion);

    // A GET whose body is gathered in memory. The body is read only for a 2xx status; any
    // other status ends the transfer at the headers and comes back with an empty body.
    // With `tope`, a 2xx answer whose Content-Length is larger fails before its body is read
    // ("el servidor anuncia {n} bytes y el máximo es {tope}"), and one whose body grows past it
    // fails as soon as it does ("la respuesta pasa de {tope} bytes"), both as `cancelada`.
    ResultadoHttp<RespuestaConCuerpo> obtener(std::string url,
                                              std::optional<std::chrono::milliseconds> limite_total,
                                              std::optional<std::uint64_t> tope = std::nullopt);

    // A HEAD request: status and headers (Content-Length, ETag, ...).
    ResultadoHttp<RespuestaHttp> head(std::string url,
                                      std::optional<std::chrono::milliseconds> limite_total);

  private:
    struct Estado;  // libcurl's share handle and the pool of transfer handles
    explicit ClienteHttp(std::unique_ptr<Estado> estado);
    std::unique_ptr<Estado> estado_;
};

}  // namespace vk
