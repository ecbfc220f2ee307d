// The page-side interface that every front places in the page before its own scripts:
//
//   window.puente.invocar(comando, args)     -> Promise of the reply; rejects with the text
//   window.puente.escuchar(evento, manejador) -> manejador({evento, payload}); returns the
//                                               function that unsubscribes
//   window.puente.ventana.minimizar() / cerrar()
//
// and the drag region: a primary-button press whose target carries `data-puente-arrastre`
// moves the window.
//
// Transports. In the window it posts JSON messages to the script message handler "puente"
// and receives events through `window.__puente_entregar(<JSON text>)`. In a browser it posts
// the same messages to /_puente and reads events from /_puente/eventos (Server-Sent Events),
// both with the token of the page's URL (?token=...). Messages:
//   {"tipo":"invocar","comando":...,"args":{...}}  ->  {"ok":<reply>} or {"error":"<text>"}
//   {"tipo":"ventana","accion":"minimizar"|"cerrar"}
//   {"tipo":"arrastre"}                 (window only: start moving the window)
//   {"tipo":"primer_cuadro","ms":<n>}   (window only: the page's first frame after load)
#pragma once

#include <string>
#include <string_view>

namespace vk {

// The script's source. It holds no "</script" and needs neither eval nor inline handlers.
std::string_view script_del_puente();

// The same for a browser's app window that is the installer's own window (the browser
// transport): `puente.ventana` has no `minimizar` (nothing on the page can minimise a
// browser's window; the page hides its button), and once the page has loaded the window is
// resized so the page's area is `ancho` x `alto` CSS pixels (a browser sizes a window from
// its outside, title bar and frame included).
std::string script_del_puente_en_ventana_de_aplicacion(int ancho, int alto);

}  // namespace vk
