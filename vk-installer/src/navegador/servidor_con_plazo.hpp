// The browser front's HTTP server: cpp-httplib's, with a limit on the time a client may take
// to send one request and on the bytes it may send, and no body read that was not asked for.
//
// cpp-httplib times out each read on its own, so a client that sends its headers a byte at a
// time, each just before the read times out, keeps one of the server's threads for as long as
// it likes; a few dozen such clients take every thread and the page gets no answer. Here the
// whole of a request (line, headers and body) must arrive within `plazo` from when the server
// starts waiting for it; past that, the connection is closed. Writing a reply (an event
// stream runs for hours) is limited only per send, by the server's write timeout.
//
// cpp-httplib reads a body, and inflates a compressed one, before the handler of its path
// looks at it, and reads a chunked or length-less body to its end. Here, before any byte of a
// body is read, a request is refused and its connection closed (`rechazo_de_cuerpo`) when it
// sends a Transfer-Encoding or a Content-Encoding, is a POST to a path outside `rutas_post`, a
// POST without a Content-Length or with one above the payload limit, or another method with a
// body. The head of a request may take `kTopeCabeza` bytes and its body no more than it
// announced: the connection is read no further than that.
//
// A request answered without reading its whole body (one refused by the front's own filter)
// has the rest of its body read and dropped after the answer, so it is not read as the next
// request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Why a request's body is not read: the status and text of the answer.
struct RechazoDeCuerpo {
    int estado;
    std::string_view texto;
};

// The checks above, on the request's head: nullopt when its body may be read.
std::optional<RechazoDeCuerpo> rechazo_de_cuerpo(const httplib::Request& req,
                                                 const std::vector<std::string>& rutas_post,
                                                 std::uint64_t tope_cuerpo);

class ServidorConPlazo : public httplib::Server {
  public:
    // The request line and headers of one request: a browser's are well under 2 KiB.
    static constexpr std::uint64_t kTopeCabeza = 16 * 1024;

    // The listening socket is this process's alone (`opciones_de_escucha`): no other process
    // can bind the same port and take the page's requests.
    ServidorConPlazo(std::chrono::milliseconds plazo, std::vector<std::string> rutas_post);

    // The front's own filter, run before routing once a request passed the checks above. Use
    // it instead of set_pre_routing_handler, which would replace them.
    void filtrar_con(HandlerWithResponse filtro);

  private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds plazo_;
    std::vector<std::string> rutas_post_;
    HandlerWithResponse filtro_;
};

}  // namespace vk
