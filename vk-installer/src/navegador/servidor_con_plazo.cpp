#include "navegador/servidor_con_plazo.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "plataforma/conexion.hpp"

namespace vk {
namespace {

// The connection as cpp-httplib reads and writes it, with reads refused past a deadline. It
// reads only what is asked for (cpp-httplib asks a byte at a time for the request's head), so
// it knows how much of each request it has consumed.
class FlujoConPlazo final : public httplib::Stream {
  public:
    explicit FlujoConPlazo(socket_t sock) : sock_(sock) {}

    void fijar_plazo(std::chrono::steady_clock::time_point limite) { limite_ = limite; }
    std::uint64_t leidos() const { return leidos_; }

    bool is_readable() const override { return a_tiempo(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        if (!a_tiempo()) return -1;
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
};

// The length of the body that `req` announces; none when it cannot be known in advance (a
// chunked body) or the header is not a number.
std::optional<std::uint64_t> largo_del_cuerpo(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    const std::string largo = req.get_header_value("Content-Length");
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

ServidorConPlazo::ServidorConPlazo(std::chrono::milliseconds plazo) : plazo_(plazo) {
    set_socket_options([](socket_t sock) { opciones_de_escucha(static_cast<SocketNativo>(sock)); });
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
        const bool ultima = n + 1 == keep_alive_max_count_;
        // A request answered without reading its whole body (refused before routing, say)
        // leaves the rest in the connection, where it would be taken for the next request's
        // head: it is read and dropped, within the same deadline and size limit as a body that
        // a route reads. A body of unknown length, or a head that could not be parsed, ends
        // the connection.
        bool cabeza_leida = false;
        std::uint64_t tras_cabeza = 0;
        std::optional<std::uint64_t> cuerpo;
        const bool ok = process_request(flujo, ultima, cerrada, [&](httplib::Request& req) {
            cabeza_leida = true;
            tras_cabeza = flujo.leidos();
            cuerpo = largo_del_cuerpo(req);
        });
        if (!ok || !cabeza_leida || !cuerpo) break;
        const std::uint64_t leido = flujo.leidos() - tras_cabeza;
        if (leido < *cuerpo &&
            (*cuerpo > payload_max_length_ || !descartar(flujo, *cuerpo - leido)))
            break;
    }
    terminar_conexion(nativo);
    httplib::detail::close_socket(sock);
    return true;
}

}  // namespace vk
