#include "origen/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>

namespace vk {
namespace {

using std::chrono::milliseconds;

// How often the transfer loop wakes up when nothing arrives, and so the longest gap between
// two calls of `al_latir`.
constexpr milliseconds kLatido{250};
constexpr long kMaxRedirecciones = 10;
// Idle transfer handles kept per client; more than the busiest moment (four block transfers
// and a plan request) so connections are not dropped needlessly.
constexpr size_t kManijasLibres = 8;
// Receive buffer of a transfer handle. libcurl's default of 16 KiB costs one recv and one
// poll per 16 KiB, which on a fast link takes more time than the data's own hashing;
// 256 KiB brings that down to a few thousand calls per GiB for 256 KiB of memory per handle.
constexpr long kBuferRecepcion = 256 * 1024;
// All the header lines of one transfer (interim responses, redirects and trailers included).
// Real answers of an object store bring a few hundred bytes.
constexpr std::size_t kMaxBytesCabeceras = 256 * 1024;

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto baja = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return baja(x) == baja(y);
    });
}

std::string_view sin_espacios_http(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// libcurl's explanation of a failed call: the detailed text of the error buffer when there
// is one, else the generic text of the code.
Error error_de_curl(CURLcode codigo, const char* bufer) {
    std::string_view detalle = bufer != nullptr ? sin_espacios_http(bufer) : std::string_view();
    if (!detalle.empty()) return Error(std::string(detalle));
    return Error(curl_easy_strerror(codigo));
}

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

// One long-lived transfer handle with its own multi handle. The multi handle holds the
// connection cache, so the connections of a handle stay with it between requests.
struct Manija {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};

    Manija() = default;
    Manija(const Manija&) = delete;
    Manija& operator=(const Manija&) = delete;
    ~Manija() {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

// What the callbacks of one transfer share.
struct Transferencia {
    const PeticionGet* peticion = nullptr;
    // The header block being read; the final response once it is complete.
    int estado_actual = 0;
    std::vector<std::pair<std::string, std::string>> lineas;
    bool hay_location = false;
    std::optional<RespuestaHttp> final;
    std::optional<Error> error_del_llamador;
    // When the last byte (of a header or of the body) arrived, for the idle limit.
    std::chrono::steady_clock::time_point ultimo_dato = std::chrono::steady_clock::now();
    std::size_t bytes_de_cabeceras = 0;
};

int estado_de_linea(std::string_view linea) {
    // "HTTP/1.1 404 Not Found", "HTTP/2 200"
    size_t blanco = linea.find(' ');
    if (blanco == std::string_view::npos) return 0;
    std::string_view resto = sin_espacios_http(linea.substr(blanco + 1));
    int estado = 0;
    auto [p, ec] =
        std::from_chars(resto.data(), resto.data() + std::min<size_t>(3, resto.size()), estado);
    return ec == std::errc() ? estado : 0;
}

size_t al_cabecera(char* datos, size_t tam, size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    const size_t total = tam * n;
    t.ultimo_dato = std::chrono::steady_clock::now();
    // Interim responses, redirects and trailers all count: a server cannot keep a transfer
    // busy with headers alone.
    t.bytes_de_cabeceras += total;
    if (t.bytes_de_cabeceras > kMaxBytesCabeceras) {
        t.error_del_llamador = Error(
            fmt::format("la respuesta trae más de {} KiB de cabeceras", kMaxBytesCabeceras / 1024));
        return 0;
    }
    if (t.final) return total;  // trailers after the body: not part of the response headers
    std::string_view linea(datos, total);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r'))
        linea.remove_suffix(1);

    if (linea.starts_with("HTTP/")) {
        t.estado_actual = estado_de_linea(linea);
        t.lineas.clear();
        t.hay_location = false;
        return total;
    }
    if (!linea.empty()) {
        if (linea.front() == ' ' || linea.front() == '\t') {
            // An obsolete folded line continues the previous header's value.
            if (!t.lineas.empty()) {
                t.lineas.back().second += ' ';
                t.lineas.back().second += sin_espacios_http(linea);
            }
            return total;
        }
        size_t dos_puntos = linea.find(':');
        if (dos_puntos == std::string_view::npos) return total;
        std::string_view nombre = sin_espacios_http(linea.substr(0, dos_puntos));
        if (igual_sin_mayusculas(nombre, "Location")) t.hay_location = true;
        t.lineas.emplace_back(nombre, sin_espacios_http(linea.substr(dos_puntos + 1)));
        return total;
    }

    // The blank line ends a header block. Interim (1xx) responses and redirects, which
    // libcurl follows, are not the final response.
    const int e = t.estado_actual;
    if (e >= 100 && e <= 199) return total;
    if (e >= 300 && e <= 399 && e != 304 && t.hay_location) return total;
    t.final = RespuestaHttp{.estado = e, .cabeceras = {}};
    for (auto& [nombre, valor] : t.lineas)
        t.final->cabeceras.agregar(std::move(nombre), std::move(valor));
    if (t.peticion->al_responder) {
        auto r = llamar([&] { return t.peticion->al_responder(*t.final); });
        if (!r) {
            t.error_del_llamador = std::move(r.error());
            return 0;  // anything but `total` stops the transfer
        }
    }
    return total;
}

size_t al_cuerpo(char* datos, size_t tam, size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    const size_t total = tam * n;
    t.ultimo_dato = std::chrono::steady_clock::now();
    if (t.peticion->al_recibir) {
        auto r = llamar([&] { return t.peticion->al_recibir(std::string_view(datos, total)); });
        if (!r) {
            t.error_del_llamador = std::move(r.error());
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return total;
}

}  // namespace

std::optional<std::uint64_t> largo_anunciado(const Cabeceras& cabeceras) {
    auto valor = cabeceras.buscar("Content-Length");
    if (!valor || valor->empty()) return std::nullopt;
    if (!std::ranges::all_of(*valor, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor->data(), valor->data() + valor->size(), n);
    if (ec != std::errc() || fin != valor->data() + valor->size()) return std::nullopt;
    return n;
}

struct ClienteHttp::Estado {
    OpcionesCliente opciones;
    CURLSH* compartido = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> candados;
    std::mutex mutex_libres;
    std::vector<std::unique_ptr<Manija>> libres;

    Estado() = default;
    Estado(const Estado&) = delete;
    Estado& operator=(const Estado&) = delete;
    ~Estado() {
        libres.clear();  // the handles use the share: they go first
        if (compartido != nullptr) curl_share_cleanup(compartido);
    }

    static void bloquear(CURL*, curl_lock_data dato, curl_lock_access, void* usuario) {
        static_cast<Estado*>(usuario)->candados[static_cast<size_t>(dato)].lock();
    }
    static void desbloquear(CURL*, curl_lock_data dato, void* usuario) {
        static_cast<Estado*>(usuario)->candados[static_cast<size_t>(dato)].unlock();
    }

    Resultado<void> preparar_compartido() {
        compartido = curl_share_init();
        if (compartido == nullptr) return fallo("libcurl no pudo crear su estado compartido");
        CURLSHcode c = CURLSHE_OK;
        auto fijar = [&](CURLSHoption opcion, auto valor) {
            if (c == CURLSHE_OK) c = curl_share_setopt(compartido, opcion, valor);
        };
        fijar(CURLSHOPT_LOCKFUNC, &Estado::bloquear);
        fijar(CURLSHOPT_UNLOCKFUNC, &Estado::desbloquear);
        fijar(CURLSHOPT_USERDATA, static_cast<void*>(this));
        // Connections cannot be shared between concurrent transfers in this libcurl; each
        // handle keeps its own (see Manija).
        fijar(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        fijar(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (c != CURLSHE_OK) return fallo(curl_share_strerror(c));
        return {};
    }

    Resultado<std::unique_ptr<Manija>> nueva_manija() {
        auto m = std::make_unique<Manija>();
        m->easy = curl_easy_init();
        m->multi = curl_multi_init();
        if (m->easy == nullptr || m->multi == nullptr) {
            return fallo("libcurl no pudo crear una transferencia");
        }
        CURLcode c = CURLE_OK;
        auto fijar = [&](CURLoption opcion, auto valor) {
            if (c == CURLE_OK) c = curl_easy_setopt(m->easy, opcion, valor);
        };
        fijar(CURLOPT_SHARE, compartido);
        fijar(CURLOPT_ERRORBUFFER, m->error.data());
        fijar(CURLOPT_NOSIGNAL, 1L);  // required with threads: no SIGALRM for DNS timeouts
        fijar(CURLOPT_FOLLOWLOCATION, 1L);
        fijar(CURLOPT_MAXREDIRS, kMaxRedirecciones);
        fijar(CURLOPT_PROTOCOLS_STR, "http,https");
        fijar(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        fijar(CURLOPT_HEADERFUNCTION, &al_cabecera);
        fijar(CURLOPT_WRITEFUNCTION, &al_cuerpo);
        fijar(CURLOPT_BUFFERSIZE, kBuferRecepcion);
        // Windows' TLS (Schannel) fails a certificate whose revocation it cannot check: behind
        // an antivirus that scans HTTPS or a filtering proxy every fetch would fail. Checked as
        // far as it can be; the certificate itself is still verified. Other TLS libraries
        // ignore the option.
        fijar(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        if (opciones.limite_conexion) {
            fijar(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opciones.limite_conexion->count()));
        }
        if (c != CURLE_OK) return fallo(curl_easy_strerror(c));
        return m;
    }

    Resultado<std::unique_ptr<Manija>> tomar() {
        {
            std::lock_guard bloqueo(mutex_libres);
            if (!libres.empty()) {
                auto m = std::move(libres.back());
                libres.pop_back();
                return m;
            }
        }
        return nueva_manija();
    }

    void devolver(std::unique_ptr<Manija> m) {
        std::lock_guard bloqueo(mutex_libres);
        if (libres.size() < kManijasLibres) libres.push_back(std::move(m));
    }

    ResultadoHttp<RespuestaHttp> transferir(const PeticionGet& peticion, bool solo_cabeceras);
};

ResultadoHttp<RespuestaHttp> ClienteHttp::Estado::transferir(const PeticionGet& peticion,
                                                             bool solo_cabeceras) {
    auto tomada = tomar();
    if (!tomada) return std::unexpected(FalloHttp{FalloHttp::Fase::peticion, tomada.error()});
    std::unique_ptr<Manija> m = std::move(*tomada);
    CURL* easy = m->easy;

    Transferencia t;
    t.peticion = &peticion;
    curl_slist* lista = nullptr;
    for (const auto& [nombre, valor] : peticion.cabeceras) {
        curl_slist* nueva = curl_slist_append(lista, fmt::format("{}: {}", nombre, valor).c_str());
        if (nueva == nullptr) {
            curl_slist_free_all(lista);
            devolver(std::move(m));
            return std::unexpected(
                FalloHttp{FalloHttp::Fase::peticion, Error("sin memoria para las cabeceras")});
        }
        lista = nueva;
    }

    m->error[0] = '\0';
    CURLcode c = CURLE_OK;
    auto fijar = [&](CURLoption opcion, auto valor) {
        if (c == CURLE_OK) c = curl_easy_setopt(easy, opcion, valor);
    };
    fijar(CURLOPT_URL, peticion.url.c_str());
    if (solo_cabeceras) {
        fijar(CURLOPT_NOBODY, 1L);
    } else {
        fijar(CURLOPT_HTTPGET, 1L);
    }
    fijar(CURLOPT_HTTPHEADER, lista);
    fijar(CURLOPT_TIMEOUT_MS,
          peticion.limite_total
              ? std::max<long>(1, static_cast<long>(peticion.limite_total->count()))
              : 0L);
    fijar(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    fijar(CURLOPT_WRITEDATA, static_cast<void*>(&t));

    CURLcode resultado = c;
    bool en_multi = false;
    if (c == CURLE_OK) {
        CURLMcode mc = curl_multi_add_handle(m->multi, easy);
        en_multi = mc == CURLM_OK;
        if (!en_multi) {
            std::string texto = curl_multi_strerror(mc);
            std::snprintf(m->error.data(), m->error.size(), "%s", texto.c_str());
            resultado = CURLE_FAILED_INIT;
        }
    }
    if (en_multi) {
        auto ultimo_latido = std::chrono::steady_clock::now();
        int corriendo = 1;
        while (true) {
            CURLMcode mc = curl_multi_perform(m->multi, &corriendo);
            if (mc != CURLM_OK) {
                std::snprintf(m->error.data(), m->error.size(), "%s", curl_multi_strerror(mc));
                resultado = CURLE_RECV_ERROR;
                break;
            }
            if (corriendo == 0 || t.error_del_llamador) break;
            auto ahora = std::chrono::steady_clock::now();
            // The idle limit is checked here rather than with libcurl's low-speed option, which
            // averages: a byte every half second would pass it forever.
            if (opciones.limite_lectura && ahora - t.ultimo_dato >= *opciones.limite_lectura) {
                std::snprintf(
                    m->error.data(), m->error.size(), "%s",
                    fmt::format("{} s sin recibir ningún byte", opciones.limite_lectura->count())
                        .c_str());
                resultado = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            if (ahora - ultimo_latido >= kLatido) {
                ultimo_latido = ahora;
                if (peticion.al_latir) {
                    auto r = llamar([&] { return peticion.al_latir(); });
                    if (!r) {
                        t.error_del_llamador = std::move(r.error());
                        break;
                    }
                }
            }
            // Sleep until there is something to do, or until the next tick is due.
            auto hasta_latido = std::chrono::duration_cast<milliseconds>(
                ultimo_latido + kLatido - std::chrono::steady_clock::now());
            int espera = static_cast<int>(
                std::clamp<long long>(hasta_latido.count() + 1, 1, kLatido.count()));
            mc = curl_multi_poll(m->multi, nullptr, 0, espera, nullptr);
            if (mc != CURLM_OK) {
                std::snprintf(m->error.data(), m->error.size(), "%s", curl_multi_strerror(mc));
                resultado = CURLE_RECV_ERROR;
                break;
            }
        }
        if (corriendo == 0) {
            int quedan = 0;
            while (CURLMsg* msg = curl_multi_info_read(m->multi, &quedan)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    resultado = msg->data.result;
                }
            }
        }
        // Removing an unfinished transfer aborts it and closes its connection.
        curl_multi_remove_handle(m->multi, easy);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(lista);

    std::optional<Error> error;
    if (resultado != CURLE_OK) error = error_de_curl(resultado, m->error.data());
    long codigo = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &codigo);
    devolver(std::move(m));

    if (t.error_del_llamador) {
        return std::unexpected(
            FalloHttp{FalloHttp::Fase::cancelada, std::move(*t.error_del_llamador)});
    }
    if (error) {
        auto fase = t.final ? FalloHttp::Fase::cuerpo : FalloHttp::Fase::peticion;
        return std::unexpected(FalloHttp{fase, std::move(*error)});
    }
    if (!t.final) {
        // A response without a header block we recognised; keep what libcurl saw.
        t.final = RespuestaHttp{};
        t.final->estado = static_cast<int>(codigo);
    }
    return std::move(*t.final);
}

void iniciar_http() {
    static std::once_flag una_vez;
    std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Cabeceras::agregar(std::string nombre, std::string valor) {
    lista_.emplace_back(std::move(nombre), std::move(valor));
}

std::optional<std::string_view> Cabeceras::buscar(std::string_view nombre) const {
    for (const auto& [n, v] : lista_) {
        if (igual_sin_mayusculas(n, nombre)) return v;
    }
    return std::nullopt;
}

Error FalloHttp::en_contexto(std::string al_pedir, std::string al_leer) const {
    switch (fase) {
        case Fase::peticion:
            return error.con_contexto(std::move(al_pedir));
        case Fase::cuerpo:
            return error.con_contexto(std::move(al_leer));
        case Fase::cancelada:
            break;
    }
    return error;
}

OpcionesCliente opciones_de_origen() {
    return {.limite_conexion = std::chrono::seconds(15),
            .limite_lectura = std::chrono::seconds(60)};
}

ClienteHttp::ClienteHttp(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ClienteHttp::~ClienteHttp() = default;

Resultado<std::shared_ptr<ClienteHttp>> ClienteHttp::crear(const OpcionesCliente& opciones) {
    auto estado = std::make_unique<Estado>();
    estado->opciones = opciones;
    if (auto r = estado->preparar_compartido(); !r) return fallo(r.error());
    // One handle made at once: a client that cannot transfer fails here, not later.
    auto primera = estado->nueva_manija();
    if (!primera) return fallo(primera.error());
    estado->devolver(std::move(*primera));
    return std::shared_ptr<ClienteHttp>(new ClienteHttp(std::move(estado)));
}

ResultadoHttp<RespuestaHttp> ClienteHttp::get(const PeticionGet& peticion) {
    return estado_->transferir(peticion, false);
}

ResultadoHttp<RespuestaHttp> ClienteHttp::head(
    std::string url, std::optional<std::chrono::milliseconds> limite_total) {
    PeticionGet p;
    p.url = std::move(url);
    p.limite_total = limite_total;
    return estado_->transferir(p, true);
}

ResultadoHttp<RespuestaConCuerpo> ClienteHttp::obtener(
    std::string url, std::optional<std::chrono::milliseconds> limite_total,
    std::optional<std::uint64_t> tope) {
    RespuestaConCuerpo completa;
    bool sin_cuerpo = false;
    PeticionGet p;
    p.url = std::move(url);
    p.limite_total = limite_total;
    p.al_responder = [&](const RespuestaHttp& r) -> Resultado<void> {
        if (es_2xx(r.estado)) {
            const auto anunciado = largo_anunciado(r.cabeceras);
            if (tope && anunciado && *anunciado > *tope) {
                return fallo("el servidor anuncia {} bytes y el máximo es {}", *anunciado, *tope);
            }
            // The announced size, when allowed, is taken at once: no doubling on the way.
            if (tope && anunciado) completa.cuerpo.reserve(static_cast<std::size_t>(*anunciado));
            return {};
        }
        completa.estado = r.estado;
        completa.cabeceras = r.cabeceras;
        sin_cuerpo = true;
        return fallo("estado sin cuerpo");  // stops the transfer; not reported
    };
    p.al_recibir = [&](std::string_view trozo) -> Resultado<void> {
        if (tope && trozo.size() > *tope - completa.cuerpo.size()) {
            return fallo("la respuesta pasa de {} bytes", *tope);
        }
        completa.cuerpo.append(trozo);
        return {};
    };
    auto r = estado_->transferir(p, false);
    if (sin_cuerpo) {
        completa.cuerpo.clear();
        return completa;
    }
    if (!r) return std::unexpected(std::move(r.error()));
    completa.estado = r->estado;
    completa.cabeceras = std::move(r->cabeceras);
    return completa;
}

std::string texto_estado(int estado) {
    struct Frase {
        int codigo;
        const char* texto;
    };
    // The registered reason phrases (HTTP/2 sends none, so they come from here).
    static constexpr Frase kFrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const Frase& f : kFrases) {
        if (f.codigo == estado) return fmt::format("{} {}", estado, f.texto);
    }
    return fmt::format("{}", estado);
}

}  // namespace vk
