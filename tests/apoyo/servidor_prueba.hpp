// A loopback HTTP object store for tests, scriptable to misbehave.
//
//   ServidorPrueba srv;                       // 127.0.0.1, a free port, running at once
//   srv.poner("blocks/index.vk", bytes);      // an object under its key
//   srv.programar("blocks/index.vk", {.estado = 503}, 2);   // the next two GETs get 503
//   auto origen = crear_origen(srv.base());   // "http://127.0.0.1:<port>"
//   ... EXPECT_EQ(srv.peticiones("blocks/index.vk"), 3u);
//
// Objects are served by GET and HEAD from an in-memory map and, when given, from a folder
// (the map wins). Every object answer carries Content-Length, an ETag derived from the bytes
// and "Accept-Ranges: bytes". A single Range "bytes=a-b", "bytes=a-" or "bytes=-n" gets
// 206 with "Content-Range: bytes a-b/N" (an end past the object is clamped); one that starts
// at or past the end gets 416 with "Content-Range: bytes */N". A missing object gets 404.
//
// Every connection is served on its own thread, so a response that trickles or waits never
// holds up another. The destructor stops the server and interrupts any scripted pause.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vk::prueba {

// How the server answers one request for a key. The default answers normally; each member
// adds one misbehaviour, and they combine.
struct Conducta {
    // Not 0: answer with this status and a short text body instead of the object.
    int estado = 0;
    // Wait this long before sending anything (status line included).
    std::chrono::milliseconds retraso_cabeceras{0};
    // Answer 200 with the whole object even when a Range was asked for.
    bool ignorar_range = false;
    // Close the connection after this many body bytes (Content-Length still announces all).
    std::optional<std::size_t> cortar_tras{};
    // Flip every bit of the object's byte at this offset (when it is in the served part).
    std::optional<std::size_t> corromper_byte{};
    // Trickle: send the body `goteo_bytes` at a time, waiting `goteo_pausa` before each piece.
    // The headers go out at once.
    std::size_t goteo_bytes = 0;
    std::chrono::milliseconds goteo_pausa{0};
};

// One request as the server saw it.
struct PeticionRecibida {
    std::string metodo;    // "GET", "HEAD", ...
    std::string ruta;      // the decoded path without its leading "/", i.e. the object key
    std::string consulta;  // the raw query string without "?"; empty when none
    std::vector<std::pair<std::string, std::string>> cabeceras;
    int puerto_cliente = 0;  // the client's port: requests on one connection share it

    // The first header called `nombre` (any case).
    std::optional<std::string> cabecera(std::string_view nombre) const;
};

// A handler of its own for one key (e.g. a listing at the root key ""). It runs after the
// scripted delay and status, instead of the object answer.
using Manejador = std::function<void(const httplib::Request&, httplib::Response&)>;

class ServidorPrueba {
  public:
    // Objects from `poner` only.
    ServidorPrueba();
    // Objects from `poner`, then files under `carpeta` (the key is the relative path).
    explicit ServidorPrueba(std::filesystem::path carpeta);
    ~ServidorPrueba();
    ServidorPrueba(const ServidorPrueba&) = delete;
    ServidorPrueba& operator=(const ServidorPrueba&) = delete;

    int puerto() const { return puerto_; }
    // "http://127.0.0.1:<port>", without a trailing "/".
    std::string base() const;
    // base() + "/" + key, the key written as is.
    std::string url(std::string_view key) const;

    void poner(std::string key, std::string contenido);
    void quitar(std::string_view key);

    // The next `veces` requests for `key` (after those already scripted) behave as `c`.
    void programar(std::string key, Conducta c, std::size_t veces = 1);
    // Every request for `key` that has no scripted behaviour left behaves as `c`.
    void programar_siempre(std::string key, Conducta c);
    void responder(std::string key, Manejador m);

    // Requests received for `key` (any method).
    std::size_t peticiones(std::string_view key) const;
    // Every request received, in arrival order; or those for one key.
    std::vector<PeticionRecibida> registro() const;
    std::vector<PeticionRecibida> registro(std::string_view key) const;
    // Distinct client connections that have sent a request.
    std::size_t conexiones() const;

    // Stops accepting, ends scripted pauses at once and waits for every connection thread.
    // The destructor calls it; calling it twice is harmless.
    void parar();

  private:
    struct Guion {
        std::deque<std::pair<Conducta, std::size_t>> cola;  // behaviour, requests left
        std::optional<Conducta> siempre;
    };

    void atender(const httplib::Request& req, httplib::Response& res);
    Conducta siguiente_conducta(const std::string& key);
    std::optional<std::string> buscar_objeto(const std::string& key) const;
    // Waits `d` or until the server stops; false when it stopped.
    bool esperar(std::chrono::milliseconds d);

    std::optional<std::filesystem::path> carpeta_;
    httplib::Server servidor_;
    int puerto_ = 0;
    std::thread hilo_escucha_;

    mutable std::mutex mutex_;
    std::condition_variable parada_;
    bool parando_ = false;
    std::map<std::string, std::string, std::less<>> objetos_;
    std::map<std::string, Guion, std::less<>> guiones_;
    std::map<std::string, Manejador, std::less<>> manejadores_;
    std::vector<PeticionRecibida> registro_;
};

}  // namespace vk::prueba
