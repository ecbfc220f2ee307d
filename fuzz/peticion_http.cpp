// Any bytes a local client sends to the browser front's HTTP server: a body reaches a handler
// only on an allowed path and within the payload limit, and every connection ends (the
// server answers or closes) within its deadline.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "navegador/servidor_con_plazo.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kTopeCuerpo = 4096;

class Servidor {
  public:
    Servidor() : s_(500ms, {"/_puente"}) {
        s_.set_payload_max_length(kTopeCuerpo);
        s_.Post("/_puente", [](const httplib::Request& req, httplib::Response& res) {
            if (req.body.size() > kTopeCuerpo || req.has_header("Transfer-Encoding") ||
                req.has_header("Content-Encoding")) {
                std::abort();
            }
            res.set_content("{}", "application/json");
        });
        s_.Post("/otra", [](const httplib::Request&, httplib::Response&) { std::abort(); });
        s_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hola", "text/plain");
        });
        puerto_ = s_.bind_to_any_port("127.0.0.1");
        if (puerto_ <= 0) std::abort();
        hilo_ = std::thread([this] { s_.listen_after_bind(); });
        hilo_.detach();
        while (!s_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    int puerto() const { return puerto_; }

  private:
    vk::ServidorConPlazo s_;
    int puerto_ = 0;
    std::thread hilo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static Servidor servidor;  // one server for the whole run
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) std::abort();
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(static_cast<std::uint16_t>(servidor.puerto()));
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) std::abort();
    // Closed with a reset, not left in TIME_WAIT: tens of thousands of runs a second would
    // otherwise use up the loopback's ephemeral ports and fail the connect above.
    linger sin_espera{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &sin_espera, sizeof sin_espera);
    timeval espera{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    (void)::send(s, datos, n, MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    // The client sends nothing more: the server must answer what it got and close, or close
    // at its deadline, well before the client's own wait runs out.
    const auto inicio = std::chrono::steady_clock::now();
    char bufer[4096];
    while (::recv(s, bufer, sizeof bufer, 0) > 0) {
    }
    if (std::chrono::steady_clock::now() - inicio > 4s) std::abort();
    ::close(s);
    return 0;
}
