#include "apoyo/servidor_hostil.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vk::prueba {
namespace {

// The few calls where Winsock and POSIX sockets differ; the rest is the same API.
#ifdef _WIN32
using Zocalo = SOCKET;
// Waits up to 100 ms for readiness and returns 0 on timeout, so each loop that calls it checks
// `parando_` again at least that often.
int sondear(Zocalo s, short eventos) {
    WSAPOLLFD p{.fd = s, .events = eventos, .revents = 0};
    return ::WSAPoll(&p, 1, 100);
}
long mandar(Zocalo s, std::string_view b) {
    // Winsock takes an int length, so a larger view goes out at most INT_MAX bytes at a time and
    // `enviar` loops over the rest.
    return ::send(s, b.data(), static_cast<int>(std::min<std::size_t>(b.size(), INT_MAX)), 0);
}
long recibir_de(Zocalo s, char* b, std::size_t n) {
    return ::recv(s, b, static_cast<int>(n), 0);
}
void cerrar(Zocalo s) {
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
}
bool valido(Zocalo s) {
    return s != INVALID_SOCKET;
}
#else
using Zocalo = int;
int sondear(Zocalo s, short eventos) {
    pollfd p{.fd = s, .events = eventos, .revents = 0};
    return ::poll(&p, 1, 100);
}
long mandar(Zocalo s, std::string_view b) {
    // MSG_NOSIGNAL makes a send to a client that hung up fail with an error instead of raising
    // SIGPIPE in the test process.
    return ::send(s, b.data(), b.size(), MSG_NOSIGNAL);
}
long recibir_de(Zocalo s, char* b, std::size_t n) {
    return ::recv(s, b, n, 0);
}
void cerrar(Zocalo s) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}
bool valido(Zocalo s) {
    return s >= 0;
}
#endif

Zocalo zocalo(std::intptr_t s) {
    return static_cast<Zocalo>(s);
}

char minuscula(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decodes %XX escapes, e.g. "a%20b" becomes "a b". A '%' with fewer than two characters after it
// is kept as is.
std::string decodificar(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

bool ServidorHostil::Conexion::enviar(std::string_view bytes) {
    // `mandar` may send only part of the view, so each pass drops what went out and adds it to
    // this connection's and the server's totals.
    while (!bytes.empty()) {
        if (srv_->parando_) return false;
        // A poll timeout just retries, which is how a stop is noticed while the client is not
        // reading.
        if (sondear(zocalo(fd_), POLLOUT) <= 0) continue;
        const long n = mandar(zocalo(fd_), bytes);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        enviados_ += static_cast<std::size_t>(n);
        srv_->enviados_total_ += static_cast<std::size_t>(n);
    }
    return true;
}

bool ServidorHostil::Conexion::esperar(std::chrono::milliseconds d) {
    std::unique_lock bloqueo(srv_->mutex_);
    // The predicate makes a stop that came before the call return at once. wait_for yields true
    // only when the predicate held, so the result is false on stop and true once `d` has passed.
    return !srv_->parada_.wait_for(bloqueo, d, [this] { return srv_->parando_.load(); });
}

std::size_t ServidorHostil::Conexion::recibir(std::size_t n) {
    // Bytes read together with the head are handed out first. Such a call returns only those, at
    // most `n`, without touching the socket.
    if (!resto_.empty()) {
        const std::size_t tomados = std::min(n, resto_.size());
        resto_.erase(0, tomados);
        return tomados;
    }
    char bufer[65536];
    while (!srv_->parando_) {
        if (sondear(zocalo(fd_), POLLIN) <= 0) continue;
        const long r = recibir_de(zocalo(fd_), bufer, std::min(n, sizeof bufer));
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    return 0;
}

std::string ServidorHostil::Conexion::cabecera(std::string_view nombre) const {
    std::size_t pos = 0;
    while (pos < cabeceras_.size()) {
        std::size_t fin = cabeceras_.find("\r\n", pos);
        if (fin == std::string::npos) fin = cabeceras_.size();
        const std::string_view linea(cabeceras_.data() + pos, fin - pos);
        const std::size_t dos = linea.find(':');
        // The name must run exactly up to the colon and match ignoring ASCII case, so "Range" does
        // not match a "Ranges:" line.
        if (dos != std::string_view::npos && dos == nombre.size() &&
            std::ranges::equal(linea.substr(0, dos), nombre,
                               [](char a, char b) { return minuscula(a) == minuscula(b); })) {
            std::string_view v = linea.substr(dos + 1);
            while (v.starts_with(' '))
                v.remove_prefix(1);
            return std::string(v);
        }
        // Each stored header line ends in "\r\n", so this steps past it. A line without a colon is
        // skipped.
        pos = fin + 2;
    }
    return {};
}

ServidorHostil::ServidorHostil() {
#ifdef _WIN32
    WSADATA datos;
    if (::WSAStartup(MAKEWORD(2, 2), &datos) != 0) throw std::runtime_error("WSAStartup");
#endif
    const Zocalo s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!valido(s)) throw std::runtime_error("socket");
    escucha_ = static_cast<std::intptr_t>(s);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = 0;  // a free port
    if (::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(s, 64) != 0) {
        cerrar(s);
        throw std::runtime_error("bind/listen");
    }
    socklen_t largo = sizeof dir;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo);
    // Port 0 let the system choose, and getsockname reads back which port it chose so `base` can
    // name it.
    puerto_ = ntohs(dir.sin_port);
    aceptador_ = std::thread([this] { aceptar(); });
}

ServidorHostil::~ServidorHostil() {
    parar();
}

void ServidorHostil::parar() {
    // Only the first call does the work; the destructor's later call returns here.
    if (parando_.exchange(true)) return;
    { std::lock_guard bloqueo(mutex_); }
    // The empty lock taken before notifying means a thread in `esperar` is either already waiting
    // or will see `parando_` when it checks, so the wake-up cannot fall between its check and its
    // wait.
    parada_.notify_all();
    // The accept thread is joined before the thread list is taken, so no connection thread can be
    // added after the swap and be left unjoined.
    if (aceptador_.joinable()) aceptador_.join();
    std::vector<std::thread> hilos;
    {
        std::lock_guard bloqueo(mutex_);
        hilos.swap(hilos_);
    }
    // Joined outside the lock, because a connection thread takes `mutex_` itself to look up its
    // handler.
    for (auto& h : hilos)
        h.join();
    cerrar(zocalo(escucha_));
#ifdef _WIN32
    ::WSACleanup();
#endif
}

std::string ServidorHostil::base() const {
    return "http://127.0.0.1:" + std::to_string(puerto_);
}

void ServidorHostil::responder(std::string key, Manejador m) {
    std::lock_guard bloqueo(mutex_);
    manejadores_[std::move(key)] = std::move(m);
}

std::size_t ServidorHostil::peticiones(std::string_view key) const {
    std::lock_guard bloqueo(mutex_);
    auto it = cuenta_.find(key);
    return it == cuenta_.end() ? 0 : it->second;
}

void ServidorHostil::aceptar() {
    while (!parando_) {
        if (sondear(zocalo(escucha_), POLLIN) <= 0) continue;
        const Zocalo s = ::accept(zocalo(escucha_), nullptr, nullptr);
        if (!valido(s)) continue;
        std::lock_guard bloqueo(mutex_);
        // Created under the lock so that `parar`, which swaps `hilos_` under the same lock, sees
        // it.
        hilos_.emplace_back([this, fd = static_cast<std::intptr_t>(s)] { atender(fd); });
    }
}

void ServidorHostil::atender(std::intptr_t fd) {
    Conexion c;
    c.srv_ = this;
    c.fd_ = fd;
    // The request head, up to its blank line; what came after it is the start of a body.
    std::string cabeza;
    char bufer[4096];
    // Reads until the blank line ends the head, about 64 KiB is read, the client closes, or a stop
    // comes. Anything read past the head becomes `resto_`.
    while (cabeza.find("\r\n\r\n") == std::string::npos && cabeza.size() < 65536 && !parando_) {
        if (sondear(zocalo(fd), POLLIN) <= 0) continue;
        const long n = recibir_de(zocalo(fd), bufer, sizeof bufer);
        if (n <= 0) break;
        cabeza.append(bufer, static_cast<std::size_t>(n));
    }
    const std::size_t fin_linea = cabeza.find("\r\n");
    if (fin_linea != std::string::npos) {
        // For "GET /blocks/index.vk?x=1 HTTP/1.1" the method is "GET", the query "x=1" and the
        // path "blocks/index.vk", after dropping the "/" and decoding.
        const std::string linea = cabeza.substr(0, fin_linea);
        const std::size_t b1 = linea.find(' ');
        const std::size_t b2 = linea.find(' ', b1 + 1);
        c.metodo_ = linea.substr(0, b1);
        std::string destino = linea.substr(b1 + 1, b2 - b1 - 1);
        if (const std::size_t q = destino.find('?'); q != std::string::npos) {
            c.consulta_ = destino.substr(q + 1);
            destino.resize(q);
        }
        c.ruta_ = decodificar(destino.starts_with('/') ? destino.substr(1) : destino);
        const std::size_t fin_cabeza = cabeza.find("\r\n\r\n");
        // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" this keeps "Host: a\r\n", each header line with
        // its line end.
        c.cabeceras_ = cabeza.substr(fin_linea + 2, fin_cabeza - fin_linea);
        if (fin_cabeza != std::string::npos) c.resto_ = cabeza.substr(fin_cabeza + 4);
        Manejador m;
        {
            std::lock_guard bloqueo(mutex_);
            // Every parsed request is counted, 404s included. The handler is copied under the lock
            // and run outside it, so a slow handler blocks neither `responder`, `peticiones` nor
            // other connections.
            cuenta_[c.ruta_] += 1;
            if (auto it = manejadores_.find(c.ruta_); it != manejadores_.end()) m = it->second;
        }
        if (m) {
            m(c);
        } else {
            c.enviar("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }
    // Closing when the handler returns is what ends a response sent without Content-Length.
    cerrar(zocalo(fd));
}

}  // namespace vk::prueba
