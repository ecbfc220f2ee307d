// `vk-installer serve [--port N]`: the page, its commands and its events served to a real
// browser on 127.0.0.1, so the page can be driven by browser tests.
//
// The first line on stdout is the page's URL, http://127.0.0.1:<port>/?token=<token>. The
// token is random per run and required on every request under /_puente:
//   POST /_puente?token=T          a page-side message (see paquete/puente.hpp); the reply
//                                  is {"ok":<reply>} or {"error":"<text>"}
//   GET  /_puente/eventos?token=T  Server-Sent Events, one `data: {"evento":…,"payload":…}`
//                                  per emitted event
//   POST /_puente/emitir?token=T   {"evento":…,"payload":…} sent to every page (for tests
//                                  that drive the page's progress screens); `serve` only
// Every other path is served from the bundle by the serving rules (GET and HEAD only).
// Requests whose Host is not 127.0.0.1 or localhost on this port are refused; under /_puente,
// so are an Origin of another site and a POST whose type is not application/json. No body is
// read before it is allowed (navegador/servidor_con_plazo.hpp). `lanza_hub` and `abre_carpeta`
// are held to what the front's custodian allows (comandos/custodia.hpp). Minimising and
// closing the "window" print "ventana minimizada" / "ventana cerrada" on stdout. A stop
// request (SIGINT or SIGTERM; Ctrl-C or the console closing on Windows) stops the server and
// exits 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/bitacora.hpp"
#include "base/error.hpp"
#include "comandos/comandos.hpp"
#include "paquete/paquete.hpp"

namespace vk {

class FrenteNavegador {
  public:
    // Something that a page asked of its window, and what that window is.
    class Observador {
      public:
        virtual ~Observador() = default;
        virtual void ventana(std::string_view accion) = 0;  // "minimizar" or "cerrar"
        // The folder picker for `elige_carpeta` (`actual` as the command got it), where the
        // page's window can show one; nullopt, the default, answers as a cancel.
        virtual std::optional<std::string> elegir_carpeta(std::string_view /*actual*/) {
            return std::nullopt;
        }
        // When the page is shown in a browser's app window as the installer's own window: the
        // size its page area must have. The page then cannot minimise that window (its button
        // is hidden) and sizes it on load (a browser sizes a window by its outside). nullopt,
        // the default, for a page in an ordinary browser tab (`serve`).
        virtual std::optional<std::pair<int, int>> ventana_de_aplicacion() const {
            return std::nullopt;
        }
    };

    // Listens on 127.0.0.1:`puerto` (0: any free port) and serves on its own threads;
    // answers POST /_puente/emitir only with `emitir`.
    static Resultado<std::unique_ptr<FrenteNavegador>> iniciar(
        const Paquete& paquete, std::span<const Comando> comandos, std::uint16_t puerto,
        Observador& observador, const Bitacora& depuracion, bool emitir = false);
    virtual ~FrenteNavegador() = default;

    virtual std::uint16_t puerto() const = 0;
    virtual const std::string& token() const = 0;
    // The page's URL with the token.
    virtual std::string url() const = 0;
    // Emits to every connected page, as a command's application handle does.
    virtual Aplicacion& aplicacion() = 0;
    // The event streams open now. The page opens one as it starts and holds it while shown;
    // one whose page went away is counted until a write to it fails (within about 2 s).
    virtual std::size_t flujos_abiertos() const = 0;
    // Stops serving and ends open event streams; idempotent.
    virtual void detener() = 0;
};

// The `serve` command line; returns the exit code.
int ejecutar_navegador(std::span<const std::string_view> args);

}  // namespace vk
