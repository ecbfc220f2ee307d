/*
 * Sets socket options with setsockopt and ends connections with shutdown on POSIX systems. The
 * receive and send time limits share one helper that turns microseconds into a timeval.
 */
#include "plataforma/conexion.hpp"

#include <sys/socket.h>
#include <sys/time.h>

namespace vk {
namespace {

void limitar(SocketNativo sock, int opcion, std::chrono::microseconds limite) {
    timeval tv{};
    // Splits the count into whole seconds and the leftover microseconds: 2'500'000 µs becomes
    // tv_sec 2 and tv_usec 500'000.
    tv.tv_sec = static_cast<time_t>(limite.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(limite.count() % 1'000'000);
    ::setsockopt(static_cast<int>(sock), SOL_SOCKET, opcion, &tv, sizeof tv);
}

}  // namespace

void limitar_recepcion(SocketNativo sock, std::chrono::microseconds limite) {
    limitar(sock, SO_RCVTIMEO, limite);
}

void limitar_envio(SocketNativo sock, std::chrono::microseconds limite) {
    limitar(sock, SO_SNDTIMEO, limite);
}

int banderas_de_envio() {
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

void opciones_de_escucha(SocketNativo sock) {
    const int si = 1;
    ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
}

void terminar_conexion(SocketNativo sock) {
    ::shutdown(static_cast<int>(sock), SHUT_RDWR);
}

}  // namespace vk
