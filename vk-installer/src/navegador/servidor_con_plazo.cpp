#include "navegador/servidor_con_plazo.hpp"

#include <string>

namespace vk {
namespace {

// Each receive on the socket gives up after the server's read timeout, so a read that waits
// for a silent client ends then at the latest.
void limitar_recepcion(socket_t sock, time_t segundos, time_t microsegundos) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(segundos * 1000 + microsegundos / 1000);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = segundos;
    tv.tv_usec = static_cast<suseconds_t>(microsegundos);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

// The connection as cpp-httplib reads and writes it, with reads refused past a deadline.
class FlujoConPlazo final : public httplib::Stream {
  public:
    explicit FlujoConPlazo(socket_t sock) : sock_(sock) {}

    void fijar_plazo(std::chrono::steady_clock::time_point limite) { limite_ = limite; }

    bool is_readable() const override { return a_tiempo(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        if (!a_tiempo()) return -1;
        return httplib::detail::read_socket(sock_, ptr, size, 0);
    }
    ssize_t write(const char* ptr, size_t size) override {
        return httplib::detail::send_socket(sock_, ptr, size, 0);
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
};

}  // namespace

bool ServidorConPlazo::process_and_close_socket(socket_t sock) {
    limitar_recepcion(sock, read_timeout_sec_, read_timeout_usec_);
    FlujoConPlazo flujo(sock);
    bool cerrada = false;
    for (std::size_t n = 0; n < keep_alive_max_count_ && !cerrada; ++n) {
        if (svr_sock_ == INVALID_SOCKET) break;  // the server is stopping
        flujo.fijar_plazo(std::chrono::steady_clock::now() + plazo_);
        const bool ultima = n + 1 == keep_alive_max_count_;
        if (!process_request(flujo, ultima, cerrada, [](httplib::Request&) {})) break;
    }
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
    httplib::detail::close_socket(sock);
    return true;
}

}  // namespace vk
