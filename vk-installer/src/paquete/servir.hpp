// How a front answers the page's requests from the bundle: which entry a path yields, its
// content type, the Content Security Policy of an HTML page, and the shell's script placed
// in it. Shared by the window and the browser front, so both serve exactly alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bitacora.hpp"
#include "base/error.hpp"
#include "paquete/paquete.hpp"

namespace vk {

// The policy of the page before the shell adds its IPC origin, the script hashes and the
// nonce of its own script.
inline constexpr std::string_view kPoliticaBase =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self' ipc:";

// What the shell adds to every HTML page it serves.
struct Inyeccion {
    std::string_view origen_ipc;  // appended to connect-src
    std::string_view nonce;       // per load; allows `script` in script-src
    std::string_view script;      // runs before any script of the page
};

struct Servido {
    std::string clave;                    // the entry that answered
    std::string tipo;                     // Content-Type
    std::string cuerpo;                   // the file; an HTML page with the shell's script
    std::optional<std::string> politica;  // Content-Security-Policy, for HTML only
};

// The path of a request target: query and fragment dropped, %XX sequences decoded.
std::string ruta_de_peticion(std::string_view destino);

// The entry that answers `ruta`: "" and "/" mean "/index.html"; then the exact key; then
// `ruta` + ".html", `ruta` + "/index.html" and "/index.html", in that order, each miss written
// to `depuracion`. nullptr only when the bundle has no "/index.html".
const EntradaPaquete* resolver_ruta(const Paquete& paquete, std::string_view ruta,
                                    const Bitacora& depuracion);

// The type that the content shows (JPEG, PNG, sfnt font), else the one of the extension.
std::string tipo_de_contenido(std::string_view clave, std::string_view contenido);

// kPoliticaBase with `origen_ipc` in connect-src, and the bundle's script hashes, the page's
// inline-script hashes and 'nonce-<nonce>' in script-src.
std::string politica_de_contenido(const Paquete& paquete, const EntradaPaquete& pagina,
                                  std::string_view origen_ipc, std::string_view nonce);

// `html` with <script nonce="…">`script`</script> placed so that it runs before any script
// of the page: right after the <head> tag, else before the first <script>, else at the end.
std::string inyectar_script(std::string_view html, std::string_view script, std::string_view nonce);

// The whole answer to a request for `ruta`. Fails only on a damaged bundle.
Resultado<Servido> servir(const Paquete& paquete, std::string_view ruta, const Inyeccion& inyeccion,
                          const Bitacora& depuracion);

// `bytes` random bytes from the system's CSPRNG, in Base64url without padding: nonces and
// tokens.
Resultado<std::string> texto_aleatorio(std::size_t bytes);

}  // namespace vk
