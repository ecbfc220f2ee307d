// The browser front's HTTP server: cpp-httplib's, with a limit on the time a client may take
// to send one request.
//
// cpp-httplib times out each read on its own, so a client that sends its headers a byte at a
// time, each just before the read times out, keeps one of the server's threads for as long as
// it likes; a few dozen such clients take every thread and the page gets no answer. Here the
// whole of a request (line, headers and body) must arrive within `plazo` from when the server
// starts waiting for it; past that, the connection is closed. Writing a reply (an event
// stream runs for hours) is limited only per send, by the server's write timeout.
//
// A request answered without reading its whole body (one refused before routing) has the rest
// of its body read and dropped after the answer, so it is not read as the next request; a body
// of unknown length closes the connection instead.
#pragma once

#include <httplib.h>

#include <chrono>

namespace vk {

class ServidorConPlazo : public httplib::Server {
  public:
    // The listening socket is this process's alone (`opciones_de_escucha`): no other process
    // can bind the same port and take the page's requests.
    explicit ServidorConPlazo(std::chrono::milliseconds plazo);

  private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds plazo_;
};

}  // namespace vk
