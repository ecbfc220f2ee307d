#include "navegador/servidor_con_plazo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "apoyo/memoria_de_prueba.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The sockets of the system, as cpp-httplib's header brings them in (Winsock on Windows).
#ifdef _WIN32
constexpr int kSinSenal = 0;
void cerrar(socket_t s) {
    ::closesocket(s);
}
void limitar_recepcion(socket_t s, int segundos) {
    const DWORD ms = static_cast<DWORD>(segundos) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
#else
constexpr int kSinSenal = MSG_NOSIGNAL;
void cerrar(socket_t s) {
    ::close(s);
}
void limitar_recepcion(socket_t s, int segundos) {
    timeval espera{.tv_sec = segundos, .tv_usec = 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
}
#endif

bool mandar(socket_t s, std::string_view bytes) {
    return ::send(s, bytes.data(), static_cast<int>(bytes.size()), kSinSenal) ==
           static_cast<int>(bytes.size());
}

// A TCP connection to the loopback port; INVALID_SOCKET when it cannot be made.
socket_t conectar(int puerto) {
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(static_cast<std::uint16_t>(puerto));
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
        cerrar(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Serves on a free loopback port, on a thread of its own, until stopped.
class EnMarcha {
  public:
    explicit EnMarcha(httplib::Server& s) : s_(s), puerto_(s.bind_to_any_port("127.0.0.1")) {
        if (puerto_ <= 0) return;
        hilo_ = std::thread([this] { s_.listen_after_bind(); });
        while (!s_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~EnMarcha() { parar(); }
    EnMarcha(const EnMarcha&) = delete;
    EnMarcha& operator=(const EnMarcha&) = delete;

    int puerto() const { return puerto_; }
    void parar() {
        s_.stop();
        if (hilo_.joinable()) hilo_.join();
    }

  private:
    httplib::Server& s_;
    int puerto_;
    std::thread hilo_;
};

// A client that sends a request line and then its headers one byte at a time, each well
// inside the server's read timeout, for as long as `seguir` holds.
void cliente_lento(int puerto, const std::atomic<bool>& seguir) {
    const socket_t s = conectar(puerto);
    if (s == INVALID_SOCKET) return;
    bool vivo = mandar(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ");
    while (vivo && seguir) {
        std::this_thread::sleep_for(200ms);
        vivo = mandar(s, "a");
    }
    cerrar(s);
}

// Forty clients that trickle their headers would hold every one of the server's 32 threads
// for as long as they trickle; with a deadline per request they are cut off and a normal
// request is answered.
TEST(ServidorConPlazo, CuarentaClientesLentosNoLoAcaparan) {
    ServidorConPlazo servidor(1s, {});
    servidor.set_read_timeout(2, 0);
    servidor.new_task_queue = [] { return new httplib::ThreadPool(32); };
    servidor.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hola", "text/plain");
    });
    EnMarcha en_marcha(servidor);
    const int puerto = en_marcha.puerto();
    ASSERT_GT(puerto, 0);

    // A connection that sends nothing at all is closed too.
    const socket_t callado = conectar(puerto);
    ASSERT_NE(callado, INVALID_SOCKET);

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
    limitar_recepcion(callado, 20);
    const auto recibido = ::recv(callado, &c, 1, 0);  // 0: closed by the server
    cerrar(callado);
    seguir = false;
    for (std::thread& t : lentos)
        t.join();
    en_marcha.parar();

    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hola");
    // Cut off after about 1 s; the trickle itself would have gone on until `seguir` fell.
    EXPECT_LT(tardo, 15s);
    EXPECT_EQ(recibido, 0);
}

// A request refused before its body is read (as the browser front refuses a call without its
// token) must not leave the body in the connection, where it would be read as the next
// request's head and answered 400.
TEST(ServidorConPlazo, UnCuerpoSinLeerNoSeTomaPorLaPeticionSiguiente) {
    ServidorConPlazo servidor(10s, {"/"});
    servidor.filtrar_con([](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("token")) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
    servidor.Post("/", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
    servidor.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hola", "text/plain");
    });
    EnMarcha en_marcha(servidor);
    const int puerto = en_marcha.puerto();
    ASSERT_GT(puerto, 0);

    httplib::Client cliente("127.0.0.1", puerto);
    cliente.set_keep_alive(true);
    std::vector<int> estados;
    std::vector<std::string> cuerpos;
    for (const char* ruta : {"/", "/?token=t", "/", "/?token=t"}) {
        auto r = std::string_view(ruta).ends_with("t")
                     ? cliente.Get(ruta)
                     : cliente.Post(ruta, "{\"x\":1}", "text/plain");
        estados.push_back(r ? r->status : -1);
        cuerpos.push_back(r ? r->body : "");
    }
    en_marcha.parar();

    EXPECT_EQ(estados, (std::vector<int>{403, 200, 403, 200}));
    EXPECT_EQ(cuerpos[1], "hola");
}

// What one raw request got: the status line, and whether the server then closed.
struct Contestacion {
    std::string linea;
    bool cerrada = false;
    std::chrono::steady_clock::duration tiempo{};
};

// Sends `cabeza`, then up to `cuerpo` bytes (or, with `sin_fin`, for as long as the server
// reads them), then reads the answer until the server closes or 10 s pass.
Contestacion pedir(int puerto, std::string_view cabeza, std::size_t cuerpo, bool sin_fin = false) {
    Contestacion r;
    const socket_t s = conectar(puerto);
    if (s == INVALID_SOCKET) return r;
    limitar_recepcion(s, 10);
    const auto inicio = std::chrono::steady_clock::now();
    const std::string trozo(1 << 20, 'a');
    bool vivo = mandar(s, cabeza);
    for (std::size_t enviado = 0; vivo && (sin_fin || enviado < cuerpo); enviado += trozo.size())
        vivo = mandar(s, trozo) && std::chrono::steady_clock::now() - inicio < 15s;
    std::string recibido;
    char bufer[4096];
    while (true) {
        const auto n = ::recv(s, bufer, sizeof bufer, 0);
        if (n <= 0) {
            r.cerrada = n == 0 || recibido.size() > 0;
            break;
        }
        recibido.append(bufer, static_cast<std::size_t>(n));
    }
    r.tiempo = std::chrono::steady_clock::now() - inicio;
    r.linea = recibido.substr(0, recibido.find("\r\n"));
    cerrar(s);
    return r;
}

// cpp-httplib reads a body before the handler of its path sees it, reads a chunked or
// length-less one to its end and inflates a compressed one: each of these is refused from its
// head, with the connection closed, and memory does not grow with what the client sends. A
// head without end stops at its budget.
TEST(ServidorConPlazo, NingunCuerpoSeLeeSinPermiso) {
    ServidorConPlazo servidor(10s, {"/_puente"});
    servidor.set_payload_max_length(1 << 20);
    std::atomic<int> leidos{0};
    for (const char* ruta : {"/_puente", "/otra"}) {
        servidor.Post(ruta, [&](const httplib::Request& req, httplib::Response& res) {
            ++leidos;
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
    }
    servidor.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hola", "text/plain");
    });
    EnMarcha en_marcha(servidor);
    const int puerto = en_marcha.puerto();
    ASSERT_GT(puerto, 0);

    constexpr std::size_t MiB = 1 << 20;
    struct Caso {
        const char* que;
        std::string cabeza;
        std::size_t cuerpo;
        bool sin_fin;
        const char* linea;
    } casos[] = {
        {"troceado", "POST /_puente HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         256 * MiB, false, "HTTP/1.1 411 Length Required"},
        {"comprimido",
         "POST /_puente HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 1000000"
         "\r\n\r\n",
         MiB, false, "HTTP/1.1 415 Unsupported Media Type"},
        {"sin longitud", "POST /_puente HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         256 * MiB, false, "HTTP/1.1 411 Length Required"},
        {"a otra ruta", "POST /otra HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n", MiB,
         false, "HTTP/1.1 405 Method Not Allowed"},
        {"mayor que el límite",
         "POST /_puente HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n", 256 * MiB, false,
         "HTTP/1.1 413 Payload Too Large"},
        {"otro método", "PUT /_puente HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 0, false,
         "HTTP/1.1 405 Method Not Allowed"},
        {"cabecera sin fin", "GET / HTTP/1.1\r\nHost: x\r\nX-Larga: ", 0, true,
         "HTTP/1.1 400 Bad Request"},
    };
    prueba::reiniciar_pico();
    const std::size_t base = prueba::residente();
    for (const Caso& c : casos) {
        const Contestacion r = pedir(puerto, c.cabeza, c.cuerpo, c.sin_fin);
        EXPECT_EQ(r.linea, c.linea) << c.que;
        EXPECT_TRUE(r.cerrada) << c.que;
        // Refused by its budget, not by the 10 s deadline (loaded machines and Wine are slow).
        EXPECT_LT(r.tiempo, 9s) << c.que;
    }
    const std::size_t pico = prueba::pico_de_memoria();
    EXPECT_EQ(leidos, 0);
    EXPECT_LT(pico - std::min(pico, base), 32 * MiB);

    // An allowed body is read, and the connection serves the next request.
    httplib::Client cliente("127.0.0.1", puerto);
    auto bien = cliente.Post("/_puente", std::string(1000, 'x'), "application/json");
    ASSERT_TRUE(bien);
    EXPECT_EQ(bien->body, "1000");
}

// Another process that asks for a shared port (SO_REUSEADDR on Windows, SO_REUSEPORT
// elsewhere, as servers commonly do) cannot bind the page's port and take its requests.
TEST(ServidorConPlazo, NadieMasEscuchaEnSuPuerto) {
    ServidorConPlazo servidor(1s, {});
    EnMarcha en_marcha(servidor);
    ASSERT_GT(en_marcha.puerto(), 0);
    const socket_t intruso = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(intruso, INVALID_SOCKET);
    int si = 1;
#ifdef _WIN32
    const int compartir = SO_REUSEADDR;
#else
    const int compartir = SO_REUSEPORT;
#endif
    ::setsockopt(intruso, SOL_SOCKET, compartir, reinterpret_cast<const char*>(&si), sizeof si);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(static_cast<std::uint16_t>(en_marcha.puerto()));
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(intruso, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    cerrar(intruso);
}

}  // namespace
}  // namespace vk
