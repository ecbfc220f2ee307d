// A loopback server that answers with raw bytes: what a hostile object store can send and a
// well-behaved HTTP library would refuse to (a Content-Length that lies, an endless or
// trickling body, a Content-Range for another range, headers without end).
//
//   ServidorHostil srv;
//   srv.responder("blocks/index.vk", [](ServidorHostil::Conexion& c) {
//       c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
//       while (c.enviar(std::string(65536, 'x'))) {}   // until the client hangs up
//   });
//
// One request per connection (the answer should say "Connection: close" or close by ending
// the handler); a request body is left unread unless the handler reads it (`recibir`). A key
// without a handler gets 404. Each connection runs on its own thread; the destructor stops the
// server, makes every `enviar` and `esperar` return false and waits for the handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vk::prueba {

class ServidorHostil {
  public:
    class Conexion {
      public:
        // Sends all of `bytes`; false once the client hung up or the server is stopping.
        bool enviar(std::string_view bytes);
        // Waits `d`; false when the server is stopping.
        bool esperar(std::chrono::milliseconds d);
        // Reads and drops up to `n` bytes of what the client sends after the request head (its
        // body); the count read, 0 once the client hung up or the server is stopping.
        std::size_t recibir(std::size_t n);
        std::string_view metodo() const { return metodo_; }
        std::string_view ruta() const { return ruta_; }  // without the leading "/" and query
        std::string_view consulta() const { return consulta_; }
        // The value of the first request header called `nombre` (any case); empty if none.
        std::string cabecera(std::string_view nombre) const;
        // Bytes sent so far on this connection.
        std::size_t enviados() const { return enviados_; }

      private:
        friend class ServidorHostil;
        ServidorHostil* srv_ = nullptr;
        std::intptr_t fd_ = -1;  // a socket (SOCKET on Windows)
        std::string metodo_, ruta_, consulta_, cabeceras_;
        std::string resto_;  // bytes read with the head that came after it
        std::size_t enviados_ = 0;
    };
    using Manejador = std::function<void(Conexion&)>;

    ServidorHostil();
    ~ServidorHostil();
    ServidorHostil(const ServidorHostil&) = delete;
    ServidorHostil& operator=(const ServidorHostil&) = delete;

    // "http://127.0.0.1:<port>".
    std::string base() const;
    void responder(std::string key, Manejador m);
    // Requests received for `key`.
    std::size_t peticiones(std::string_view key) const;
    // Bytes sent in all, on every connection.
    std::size_t enviados() const { return enviados_total_; }
    void parar();

  private:
    void aceptar();
    void atender(std::intptr_t fd);

    std::intptr_t escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parando_{false};
    std::atomic<std::size_t> enviados_total_{0};
    mutable std::mutex mutex_;
    std::condition_variable parada_;
    std::map<std::string, Manejador, std::less<>> manejadores_;
    std::map<std::string, std::size_t, std::less<>> cuenta_;
    std::vector<std::thread> hilos_;
    std::thread aceptador_;
};

}  // namespace vk::prueba
