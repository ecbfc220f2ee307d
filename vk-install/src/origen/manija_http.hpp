// One libcurl transfer handle, set up the way every HTTP client of ours wants it, and the loop
// that runs one transfer on it. Both clients stand on it: the installer's (origen/http.hpp,
// GET and HEAD) and the publisher's S3 client (PUT, POST and DELETE with bodies, signed).
//
// What every transfer gets here:
//  - the protocols http and https, for redirects too; no signals; libcurl's own error text;
//  - the time allowed to connect, and redirects followed up to a count or not at all;
//  - the idle rule: a transfer fails after `limite_sin_datos` without a single byte received
//    or sent ("{n} s sin recibir ningún byte"). libcurl's low-speed option is not used: it
//    averages over its window, so a byte every half second would pass it for ever;
//  - at most 256 KiB of header lines per transfer, interim responses, redirects and trailers
//    included ("la respuesta trae más de 256 KiB de cabeceras");
//  - a 256 KiB receive buffer.
// Every option goes through `fijar`, which checks libcurl's answer: a failure comes back as an
// error value naming the option, never unnoticed.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace vk {

struct AjustesManija {
    // Time allowed to connect (TCP and TLS); libcurl's own default when absent.
    std::optional<std::chrono::milliseconds> limite_conexion{};
    // The idle rule's limit; no limit when absent.
    std::optional<std::chrono::seconds> limite_sin_datos{};
    // Redirects followed at most; 0: a redirect is the final response.
    long redirecciones = 0;
    // Protocols allowed for the request and for redirects (CURLOPT_PROTOCOLS_STR's list).
    std::string protocolos = "http,https";
    // Shared with other handles (DNS answers, TLS sessions); owned by the caller.
    CURLSH* compartido = nullptr;
};

// The caller's side of one transfer. Any call may stop the transfer by returning an error;
// an exception thrown by one is turned into an error too.
struct Receptor {
    // Each header line as it arrives (status lines, the blank line that ends each block,
    // trailers), with its line break.
    std::function<Resultado<void>(std::string_view linea)> al_cabecera;
    // Each piece of the body, in order.
    std::function<Resultado<void>(std::string_view trozo)> al_cuerpo;
    // At least every 250 ms while the transfer runs, whether data comes or not.
    std::function<Resultado<void>()> al_latir;
};

// How a transfer ended.
struct FinTransferencia {
    CURLcode codigo = CURLE_OK;
    // Set when the transfer did not complete: the error of the call that stopped it (with
    // `parada`), or libcurl's text, or the idle rule's.
    std::optional<Error> error;
    // A call of the receptor, or the header limit, stopped it.
    bool parada = false;

    bool completa() const { return !error; }
};

class ManijaHttp {
  public:
    // Fails with libcurl's reason when the handle cannot be made or set up.
    static Resultado<std::unique_ptr<ManijaHttp>> crear(const AjustesManija& ajustes);
    ~ManijaHttp();
    ManijaHttp(const ManijaHttp&) = delete;
    ManijaHttp& operator=(const ManijaHttp&) = delete;

    // Sets one option for the next transfers. Fails with "libcurl no acepta {OPTION}: {reason}".
    template <class T>
    Resultado<void> fijar(CURLoption opcion, T valor) {
        // A number goes through libcurl's variadic call as a long or a curl_off_t; an int
        // would be read as one of those and give a wrong value.
        static_assert(!std::is_same_v<T, int> && !std::is_same_v<T, bool>,
                      "las opciones numéricas de libcurl se pasan como long o curl_off_t");
        return comprobar(opcion, curl_easy_setopt(easy_, opcion, valor));
    }

    // Every option back to libcurl's default, then the settings of `crear` again; the
    // connections and caches stay.
    Resultado<void> reiniciar();

    // Runs the transfer set up with `fijar` to its end, feeding `receptor`.
    FinTransferencia realizar(const Receptor& receptor);

    // The status of the last response received (0 when none).
    long estado() const;

  private:
    ManijaHttp() = default;
    Resultado<void> comprobar(CURLoption opcion, CURLcode codigo) const;
    Resultado<void> preparar();
    static std::size_t al_cabecera(char* datos, std::size_t tam, std::size_t n, void* usuario);
    static std::size_t al_cuerpo(char* datos, std::size_t tam, std::size_t n, void* usuario);

    AjustesManija ajustes_;
    CURL* easy_ = nullptr;
    // Its own multi handle holds the connection cache, so a handle keeps its connections
    // between transfers.
    CURLM* multi_ = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_{};

    // The transfer under way.
    const Receptor* receptor_ = nullptr;
    std::optional<Error> parada_;
    std::chrono::steady_clock::time_point ultimo_dato_;
    std::size_t bytes_de_cabeceras_ = 0;
};

}  // namespace vk
