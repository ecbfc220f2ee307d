// The few socket calls a server makes beside its HTTP library: time limits on a connection's
// receives and sends, the flag that keeps a send to a closed peer from raising a signal, and
// the end of a connection.
#pragma once

#include <chrono>
#include <cstdint>

namespace vk {

// A connected socket as the system names it (a SOCKET on Windows, a descriptor elsewhere).
using SocketNativo = std::uintptr_t;

// Each receive (or each send) on `sock` gives up after `limite`.
void limitar_recepcion(SocketNativo sock, std::chrono::microseconds limite);
void limitar_envio(SocketNativo sock, std::chrono::microseconds limite);

// The flags for send() that make a send to a closed peer fail instead of raising SIGPIPE
// (where the system has such a flag; 0 elsewhere).
int banderas_de_envio();

// Shuts both directions of `sock` down, so the peer sees the end at once.
void terminar_conexion(SocketNativo sock);

}  // namespace vk
