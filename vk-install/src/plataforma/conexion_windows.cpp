/*
 * Makes the same connection calls on Winsock for Windows. Time limits go in as a DWORD of
 * milliseconds, the listening port is bound exclusively, and shutdown closes both directions.
 */
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>

#include "plataforma/conexion.hpp"

namespace vk {
namespace {

void limitar(SocketNativo sock, int opcion, std::chrono::microseconds limite) {
    // Winsock takes these limits in whole milliseconds, so the microseconds are truncated: 1'500
    // µs becomes 1 ms, and anything under 1'000 µs becomes 0.
    const DWORD ms = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limite).count());
    ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, opcion, reinterpret_cast<const char*>(&ms),
                 sizeof ms);
}

}  // namespace

void limitar_recepcion(SocketNativo sock, std::chrono::microseconds limite) {
    limitar(sock, SO_RCVTIMEO, limite);
}

void limitar_envio(SocketNativo sock, std::chrono::microseconds limite) {
    limitar(sock, SO_SNDTIMEO, limite);
}

// Windows raises no signal for a closed peer.
int banderas_de_envio() {
    return 0;
}

void opciones_de_escucha(SocketNativo sock) {
    const BOOL si = TRUE;
    ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&si), sizeof si);
}

void terminar_conexion(SocketNativo sock) {
    ::shutdown(static_cast<SOCKET>(sock), SD_BOTH);
}

}  // namespace vk
