// The installer's window as an app window of a browser, where the native window cannot be
// used: on Windows until its web-view shell is built, on Linux when the GTK/WebKitGTK module
// is missing or does not load, and whenever VK_VENTANA is "navegador". The browser front
// serves the page on 127.0.0.1 (any free port) and the browser shows it in a window of its
// own, started as
//
//   <browser> --app=file:///<new folder>/abrir.html --user-data-dir=<new folder> --incognito
//             --no-first-run --no-default-browser-check --window-size=<w>,<h>
//             [VK_NAVEGADOR_ARGUMENTOS, not when run as administrator]
//
// The page sizes the window on load so that its own area is <w> x <h> (the browser takes
// --window-size for the outside), hides its minimise button (nothing can minimise a
// browser's window from the page), and its Browse button shows the system's folder picker
// over the browser's window (Windows).
//
// The profile folder is new for each run, readable by this user only, and removed at the
// end, once the browser's last process has gone: the browser is a process of ours that shares
// nothing with the player's own browsing and ends with the window. The front's address
// carries the session's token, and a command line is readable by every local account: so the
// browser is started on a page in the private folder that sends it on to that address, and
// that page is removed as soon as the page of the front has connected. The token goes nowhere
// else: not the environment, not another file (the private session keeps the browser from
// writing it to its history, session or cache), not a log (the browser's output goes to the
// null device).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "frente/contexto.hpp"

namespace vk {

// `ruta` as a file: URL ("file:///C:/..." for a Windows path), every byte but the unreserved
// ones, "/" and ":" percent-encoded.
std::string url_de_archivo(const std::filesystem::path& ruta);

// The browser's arguments for `url`, in the order above. `extras` (VK_NAVEGADOR_ARGUMENTOS,
// for tests and diagnosis) is split at blanks and tabs.
std::vector<std::string> argumentos_del_navegador(std::string_view url,
                                                  const std::filesystem::path& perfil,
                                                  const AjustesVentana& ajustes,
                                                  std::string_view extras);

// Shows the page until the window is done (see fin_de_ventana.hpp; a stop request, such as
// Ctrl-C, counts as closing it), then ends the browser and removes its profile folder. The
// caller ends the process right after it returns: commands still at work (an install) are
// abandoned there, as when the native window closes. Fails when no browser is found, it
// cannot be started, or it never opens the page.
Resultado<void> ejecutar_ventana_navegador(const ContextoAplicacion& contexto);

}  // namespace vk
