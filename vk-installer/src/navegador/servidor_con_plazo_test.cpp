#include "navegador/servidor_con_plazo.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vk {
namespace {

using namespace std::chrono_literals;

// A TCP connection to the loopback port; -1 when it cannot be made.
int conectar(int puerto) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(static_cast<std::uint16_t>(puerto));
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// A client that sends a request line and then its headers one byte at a time, each well
// inside the server's read timeout, for as long as `seguir` holds.
void cliente_lento(int puerto, const std::atomic<bool>& seguir) {
    const int s = conectar(puerto);
    if (s >= 0) {
        const std::string inicio = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ";
        bool vivo = ::send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL) > 0;
        while (vivo && seguir) {
            std::this_thread::sleep_for(200ms);
            vivo = ::send(s, "a", 1, MSG_NOSIGNAL) == 1;
        }
    }
    ::close(s);
}

// Forty clients that trickle their headers would hold every one of the server's 32 threads
// for as long as they trickle; with a deadline per request they are cut off and a normal
// request is answered.
TEST(ServidorConPlazo, CuarentaClientesLentosNoLoAcaparan) {
    ServidorConPlazo servidor(1s);
    servidor.set_read_timeout(2, 0);
    servidor.new_task_queue = [] { return new httplib::ThreadPool(32); };
    servidor.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hola", "text/plain");
    });
    const int puerto = servidor.bind_to_any_port("127.0.0.1");
    ASSERT_GT(puerto, 0);
    std::thread escucha([&] { servidor.listen_after_bind(); });
    while (!servidor.is_running())
        std::this_thread::sleep_for(1ms);

    // A connection that sends nothing at all is closed too.
    const int callado = conectar(puerto);
    ASSERT_GE(callado, 0);

    std::atomic<bool> seguir{true};
    std::vector<std::thread> lentos;
    for (int i = 0; i < 40; ++i)
        lentos.emplace_back(cliente_lento, puerto, std::cref(seguir));
    std::this_thread::sleep_for(300ms);  // every thread of the server now holds one

    httplib::Client cliente("127.0.0.1", puerto);
    cliente.set_read_timeout(30, 0);
    const auto inicio = std::chrono::steady_clock::now();
    auto r = cliente.Get("/");
    const auto tardo = std::chrono::steady_clock::now() - inicio;
    char c = 0;
    timeval espera{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(callado, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    const auto recibido = ::recv(callado, &c, 1, 0);  // 0: closed by the server
    ::close(callado);
    seguir = false;
    for (std::thread& t : lentos)
        t.join();
    servidor.stop();
    escucha.join();

    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hola");
    // Cut off after about 1 s; the trickle itself would have gone on until `seguir` fell.
    EXPECT_LT(tardo, 15s);
    EXPECT_EQ(recibido, 0);
}

}  // namespace
}  // namespace vk
