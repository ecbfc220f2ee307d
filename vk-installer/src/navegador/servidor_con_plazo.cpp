#include "navegador/servidor_con_plazo.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "plataforma/conexion.hpp"

namespace vk {
namespace {

// The connection as cpp-httplib reads and writes it, with reads refused past a deadline or a
// byte budget. It reads only what is asked for (cpp-httplib asks a byte at a time for the
// request's head), so it knows how much of each request it has consumed.
class FlujoConPlazo final : public httplib::Stream {
  public:
    explicit FlujoConPlazo(socket_t sock) : sock_(sock) {}

    void fijar_plazo(std::chrono::steady_clock::time_point limite) { limite_ = limite; }
    // Nothing past `n` bytes more than those read so far is read.
    void fijar_presupuesto(std::uint64_t n) { hasta_ = leidos_ + n; }
    std::uint64_t leidos() const { return leidos_; }

    bool is_readable() const override { return a_tiempo() && leidos_ < hasta_; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        if (!a_tiempo() || leidos_ >= hasta_) return -1;
        size = static_cast<size_t>(std::min<std::uint64_t>(size, hasta_ - leidos_));
        const ssize_t n = httplib::detail::read_socket(sock_, ptr, size, 0);
        if (n > 0) leidos_ += static_cast<std::uint64_t>(n);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        return httplib::detail::send_socket(sock_, ptr, size, banderas_de_envio());
    }
    // Only the loopback is served; no handler asks who is calling.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return sock_; }

  private:
    bool a_tiempo() const { return std::chrono::steady_clock::now() < limite_; }

    socket_t sock_;
    std::chrono::steady_clock::time_point limite_{};
    std::uint64_t leidos_ = 0;
    std::uint64_t hasta_ = 0;
};

// Content-Length as a number: nullopt when absent, not decimal digits only, or too large.
std::optional<std::uint64_t> largo_anunciado(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    const std::string largo = req.get_header_value("Content-Length");
    if (largo.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : largo) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Reads and drops `n` bytes; false when the stream fails first.
bool descartar(httplib::Stream& flujo, std::uint64_t n) {
    char bufer[4096];
    while (n > 0) {
        const ssize_t r =
            flujo.read(bufer, static_cast<size_t>(std::min<std::uint64_t>(n, sizeof bufer)));
        if (r <= 0) return false;
        n -= static_cast<std::uint64_t>(r);
    }
    return true;
}

}  // namespace

std::optional<RechazoDeCuerpo> rechazo_de_cuerpo(const httplib::Request& req,
                                                 const std::vector<std::string>& rutas_post,
                                                 std::uint64_t tope_cuerpo) {
    // cpp-httplib would read a chunked body to its end, and inflate a compressed one.
    if (req.has_header("Transfer-Encoding")) {
        return RechazoDeCuerpo{411, "un cuerpo va con Content-Length y sin Transfer-Encoding"};
    }
    if (req.has_header("Content-Encoding")) {
        return RechazoDeCuerpo{415, "no se admite un cuerpo codificado (Content-Encoding)"};
    }
    const auto largo = largo_anunciado(req);
    if (req.method == "POST") {
        if (std::ranges::find(rutas_post, req.path) == rutas_post.end()) {
            return RechazoDeCuerpo{405, "no se admite POST en esta ruta"};
        }
        if (!req.has_header("Content-Length")) {
            return RechazoDeCuerpo{411, "un POST necesita Content-Length"};
        }
        if (!largo) return RechazoDeCuerpo{400, "Content-Length no válido"};
        if (*largo > tope_cuerpo) return RechazoDeCuerpo{413, "el cuerpo es demasiado grande"};
        return std::nullopt;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        return RechazoDeCuerpo{405, "método no admitido"};
    }
    if (req.has_header("Content-Length") && largo != std::uint64_t{0}) {
        return RechazoDeCuerpo{400, "esta petición no lleva cuerpo"};
    }
    return std::nullopt;
}

ServidorConPlazo::ServidorConPlazo(std::chrono::milliseconds plazo,
                                   std::vector<std::string> rutas_post)
    : plazo_(plazo), rutas_post_(std::move(rutas_post)) {
    set_socket_options([](socket_t sock) { opciones_de_escucha(static_cast<SocketNativo>(sock)); });
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (auto rechazo = rechazo_de_cuerpo(req, rutas_post_, payload_max_length_)) {
            res.status = rechazo->estado;
            res.set_header("Connection", "close");
            res.set_content(std::string(rechazo->texto), "text/plain; charset=utf-8");
            return HandlerResponse::Handled;
        }
        return filtro_ ? filtro_(req, res) : HandlerResponse::Unhandled;
    });
}

void ServidorConPlazo::filtrar_con(HandlerWithResponse filtro) {
    filtro_ = std::move(filtro);
}

bool ServidorConPlazo::process_and_close_socket(socket_t sock) {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const auto nativo = static_cast<SocketNativo>(sock);
    limitar_recepcion(nativo, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_));
    limitar_envio(nativo, seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    FlujoConPlazo flujo(sock);
    bool cerrada = false;
    for (std::size_t n = 0; n < keep_alive_max_count_ && !cerrada; ++n) {
        if (svr_sock_ == INVALID_SOCKET) break;  // the server is stopping
        flujo.fijar_plazo(std::chrono::steady_clock::now() + plazo_);
        flujo.fijar_presupuesto(kTopeCabeza);
        const bool ultima = n + 1 == keep_alive_max_count_;
        // Once the head is read: a refused body is never read (the connection ends after the
        // answer); an allowed one may take what it announced and not a byte more. A body that
        // the answer did not read (the front's filter refused the request) is read and
        // dropped, so it is not taken for the next request's head.
        bool cabeza_leida = false;
        bool rechazada = false;
        std::uint64_t tras_cabeza = 0;
        std::uint64_t cuerpo = 0;
        const bool ok = process_request(flujo, ultima, cerrada, [&](httplib::Request& req) {
            cabeza_leida = true;
            tras_cabeza = flujo.leidos();
            rechazada = rechazo_de_cuerpo(req, rutas_post_, payload_max_length_).has_value();
            cuerpo = rechazada ? 0 : largo_anunciado(req).value_or(0);
            flujo.fijar_presupuesto(cuerpo);
        });
        if (!ok || !cabeza_leida || rechazada) break;
        const std::uint64_t leido = flujo.leidos() - tras_cabeza;
        if (leido < cuerpo && !descartar(flujo, cuerpo - leido)) break;
    }
    terminar_conexion(nativo);
    httplib::detail::close_socket(sock);
    return true;
}

}  // namespace vk
