#include "origen/manija_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/citar.hpp"
#include "base/texto.hpp"
#include "origen/cabeceras.hpp"

namespace vk {
namespace {

using std::chrono::milliseconds;
using Reloj = std::chrono::steady_clock;

// How often the transfer loop wakes up when nothing arrives, and so the longest gap between
// two calls of `al_latir`.
constexpr milliseconds kLatido{250};
// Receive buffer of a transfer handle. libcurl's default of 16 KiB costs one recv and one
// poll per 16 KiB, which on a fast link takes more time than the data's own hashing;
// 256 KiB brings that down to a few thousand calls per GiB for 256 KiB of memory per handle.
constexpr long kBuferRecepcion = 256 * 1024;
// All the header lines of one transfer (interim responses, redirects and trailers included).
// Real answers of an object store bring a few hundred bytes.
constexpr std::size_t kMaxBytesCabeceras = 256 * 1024;

// Runs a caller's callback; an exception is turned into an error so that it never crosses
// libcurl's C frames.
template <class F>
Resultado<void> llamar(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return fallo("excepción en una llamada de la transferencia: {}", e.what());
    } catch (...) {
        return fallo("excepción en una llamada de la transferencia");
    }
}

// libcurl's name of an option, without its CURLOPT_ prefix.
std::string_view nombre_de_opcion(CURLoption opcion) {
    const curl_easyoption* o = curl_easy_option_by_id(opcion);
    return o != nullptr && o->name != nullptr ? std::string_view(o->name) : "?";
}

}  // namespace

Resultado<std::unique_ptr<ManijaHttp>> ManijaHttp::crear(const AjustesManija& ajustes) {
    std::unique_ptr<ManijaHttp> m(new ManijaHttp());
    m->ajustes_ = ajustes;
    m->easy_ = curl_easy_init();
    m->multi_ = curl_multi_init();
    if (m->easy_ == nullptr || m->multi_ == nullptr) {
        return fallo("libcurl no pudo crear una transferencia");
    }
    if (auto r = m->preparar(); !r) return fallo(r.error());
    return m;
}

ManijaHttp::~ManijaHttp() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

Resultado<void> ManijaHttp::comprobar(CURLoption opcion, CURLcode codigo) const {
    if (codigo == CURLE_OK) return {};
    return fallo("libcurl no acepta CURLOPT_{}: {}", nombre_de_opcion(opcion),
                 curl_easy_strerror(codigo));
}

Resultado<void> ManijaHttp::preparar() {
    Resultado<void> r;
    const auto poner = [&](CURLoption opcion, auto valor) {
        if (r) r = fijar(opcion, valor);
    };
    poner(CURLOPT_ERRORBUFFER, error_.data());
    poner(CURLOPT_NOSIGNAL, 1L);  // required with threads: no SIGALRM for DNS timeouts
    poner(CURLOPT_PROTOCOLS_STR, ajustes_.protocolos.c_str());
    poner(CURLOPT_REDIR_PROTOCOLS_STR, ajustes_.protocolos.c_str());
    poner(CURLOPT_FOLLOWLOCATION, ajustes_.redirecciones > 0 ? 1L : 0L);
    poner(CURLOPT_MAXREDIRS, ajustes_.redirecciones);
    poner(CURLOPT_HEADERFUNCTION, &ManijaHttp::al_cabecera);
    poner(CURLOPT_HEADERDATA, static_cast<void*>(this));
    poner(CURLOPT_WRITEFUNCTION, &ManijaHttp::al_cuerpo);
    poner(CURLOPT_WRITEDATA, static_cast<void*>(this));
    poner(CURLOPT_BUFFERSIZE, kBuferRecepcion);
    // A path goes out as written: libcurl would otherwise fold "/../" and "/./", and a key
    // that carries them would name another object than the one checked.
    poner(CURLOPT_PATH_AS_IS, 1L);
    // Windows' TLS (Schannel) fails a certificate whose revocation it cannot check: behind an
    // antivirus that scans HTTPS or a filtering proxy every fetch would fail. Checked as far as
    // it can be; the certificate itself is still verified. Other TLS libraries ignore the option.
    poner(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (ajustes_.compartido != nullptr) poner(CURLOPT_SHARE, ajustes_.compartido);
    if (ajustes_.limite_conexion) {
        poner(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ajustes_.limite_conexion->count()));
    }
    return r;
}

Resultado<void> ManijaHttp::reiniciar() {
    curl_easy_reset(easy_);
    return preparar();
}

Resultado<void> ManijaHttp::vigilar_redireccion(std::string_view linea) const {
    const long codigo = estado();
    if (codigo < 300 || codigo > 399) return {};
    const char* url = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
        return {};
    }
    if (auto destino = location_a_http(url, linea)) {
        return fallo("una redirección lleva de https a http ({}); no se sigue", citar(*destino));
    }
    return {};
}

long ManijaHttp::estado() const {
    long codigo = 0;
    // Cannot fail for this handle and this item; a 0 would read as "no response".
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &codigo);
    return codigo;
}

std::size_t ManijaHttp::al_cabecera(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    auto& m = *static_cast<ManijaHttp*>(usuario);
    const std::size_t total = tam * n;
    m.ultimo_dato_ = Reloj::now();
    // Interim responses, redirects and trailers all count: a server cannot keep a transfer
    // busy with headers alone.
    m.bytes_de_cabeceras_ += total;
    if (m.bytes_de_cabeceras_ > kMaxBytesCabeceras) {
        m.parada_ = Error(
            fmt::format("la respuesta trae más de {} KiB de cabeceras", kMaxBytesCabeceras / 1024));
        return 0;
    }
    const std::string_view linea(datos, total);
    if (m.ajustes_.redirecciones > 0) {
        if (auto r = m.vigilar_redireccion(linea); !r) {
            m.parada_ = std::move(r.error());
            return 0;
        }
    }
    if (m.receptor_->al_cabecera) {
        auto r = llamar([&] { return m.receptor_->al_cabecera(linea); });
        if (!r) {
            m.parada_ = std::move(r.error());
            return 0;  // anything but `total` stops the transfer
        }
    }
    return total;
}

std::size_t ManijaHttp::al_cuerpo(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    auto& m = *static_cast<ManijaHttp*>(usuario);
    const std::size_t total = tam * n;
    m.ultimo_dato_ = Reloj::now();
    if (m.receptor_->al_cuerpo) {
        auto r = llamar([&] { return m.receptor_->al_cuerpo(std::string_view(datos, total)); });
        if (!r) {
            m.parada_ = std::move(r.error());
            return CURL_WRITEFUNC_ERROR;
        }
        // A caller that held the body back (a speed limit) kept the server from sending:
        // that time is not the server's silence.
        m.ultimo_dato_ = Reloj::now();
    }
    return total;
}

FinTransferencia ManijaHttp::realizar(const Receptor& receptor) {
    receptor_ = &receptor;
    parada_.reset();
    ultimo_dato_ = Reloj::now();
    bytes_de_cabeceras_ = 0;
    error_[0] = '\0';
    const auto anotar = [&](const std::string& texto) {
        std::snprintf(error_.data(), error_.size(), "%s", texto.c_str());
    };

    CURLcode resultado = CURLE_OK;
    const CURLMcode anadido = curl_multi_add_handle(multi_, easy_);
    if (anadido != CURLM_OK) {
        anotar(curl_multi_strerror(anadido));
        resultado = CURLE_FAILED_INIT;
    } else {
        auto ultimo_latido = Reloj::now();
        curl_off_t enviados = 0;
        int corriendo = 1;
        while (true) {
            CURLMcode mc = curl_multi_perform(multi_, &corriendo);
            if (mc != CURLM_OK) {
                anotar(curl_multi_strerror(mc));
                resultado = CURLE_RECV_ERROR;
                break;
            }
            if (corriendo == 0 || parada_) break;
            // Bytes of a request body going out count as activity as much as bytes coming in:
            // a large upload on a slow link receives nothing until its end.
            curl_off_t ahora_enviados = 0;
            if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &ahora_enviados) == CURLE_OK &&
                ahora_enviados != enviados) {
                enviados = ahora_enviados;
                ultimo_dato_ = Reloj::now();
            }
            const auto ahora = Reloj::now();
            // The idle limit is checked here rather than with libcurl's low-speed option, which
            // averages: a byte every half second would pass it forever.
            if (ajustes_.limite_sin_datos && ahora - ultimo_dato_ >= *ajustes_.limite_sin_datos) {
                anotar(fmt::format("{} s sin recibir ningún byte",
                                   ajustes_.limite_sin_datos->count()));
                resultado = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            if (ahora - ultimo_latido >= kLatido) {
                ultimo_latido = ahora;
                if (receptor.al_latir) {
                    auto r = llamar([&] { return receptor.al_latir(); });
                    if (!r) {
                        parada_ = std::move(r.error());
                        break;
                    }
                }
            }
            // Sleep until there is something to do, or until the next tick is due.
            auto hasta_latido =
                std::chrono::duration_cast<milliseconds>(ultimo_latido + kLatido - Reloj::now());
            int espera = static_cast<int>(
                std::clamp<long long>(hasta_latido.count() + 1, 1, kLatido.count()));
            mc = curl_multi_poll(multi_, nullptr, 0, espera, nullptr);
            if (mc != CURLM_OK) {
                anotar(curl_multi_strerror(mc));
                resultado = CURLE_RECV_ERROR;
                break;
            }
        }
        if (corriendo == 0) {
            int quedan = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &quedan)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                    resultado = msg->data.result;
                }
            }
        }
        // Removing an unfinished transfer aborts it and closes its connection.
        curl_multi_remove_handle(multi_, easy_);
    }
    receptor_ = nullptr;

    FinTransferencia fin;
    fin.codigo = resultado;
    if (parada_) {
        fin.parada = true;
        fin.error = std::move(*parada_);
        parada_.reset();
    } else if (resultado != CURLE_OK) {
        // The detailed text of the error buffer when there is one, else the code's.
        const std::string_view detalle = recortar_espacios(error_.data());
        fin.error = Error(detalle.empty() ? std::string(curl_easy_strerror(resultado))
                                          : std::string(detalle));
    }
    return fin;
}

}  // namespace vk
