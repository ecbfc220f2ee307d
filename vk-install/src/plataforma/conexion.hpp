// The few socket calls a server makes beside its HTTP library: the options of its listening
// socket, time limits on a connection's receives and sends, the flag that keeps a send to a
// closed peer from raising a signal, and the end of a connection.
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

// The options of a listening socket, set before it binds: the port is this process's alone.
// Windows: SO_EXCLUSIVEADDRUSE alone (with SO_REUSEADDR beside it, as servers commonly set,
// another process could bind the same port and take the page's requests). Elsewhere
// SO_REUSEADDR, so a port just released can be listened on again, and never SO_REUSEPORT,
// which lets another process of the user listen on it too.
void opciones_de_escucha(SocketNativo sock);

// Shuts both directions of `sock` down, so the peer sees the end at once.
void terminar_conexion(SocketNativo sock);

}  // namespace vk
