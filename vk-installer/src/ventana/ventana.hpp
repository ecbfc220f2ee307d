// The window shell (GTK 3 + WebKitGTK 4.1): the one frameless window showing the page from
// the bundle, the page's command calls and the events the core emits.
//
// The page is served from vk://app/ by the serving rules; the page-side interface reaches the
// shell through the script message handler "puente". Quick commands run on the UI thread,
// background ones on their own threads; replies and events always reach the page on the UI
// thread.
#pragma once

#include "base/error.hpp"
#include "frente/contexto.hpp"

namespace vk {

// Opens the window described by `contexto` and runs its event loop on the calling thread
// until the window closes. Fails, before any window exists, when the shell cannot start
// (no display, for example).
Resultado<void> ejecutar_ventana(const ContextoAplicacion& contexto);

}  // namespace vk
