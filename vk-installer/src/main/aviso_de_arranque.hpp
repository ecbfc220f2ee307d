// What the player's window says when it cannot open: a system message box in the player's
// language (the page, which would let them choose one, never appeared). The failure itself is
// the core's Spanish message, shown as it is, with the place of the log for whoever helps.
#pragma once

#include <string>
#include <string_view>

namespace vk {

struct AvisoDeArranque {
    std::string titulo;
    std::string texto;
};

// The message box for the start-up failure `detalle`, in `idioma` ("es", "en", "tr"; English
// for any other). `bitacora` is the log file's path, left out when empty.
AvisoDeArranque aviso_de_arranque(std::string_view idioma, std::string_view detalle,
                                  std::string_view bitacora);

// What the window program says when it is given a command line but has no console to answer
// on (it was typed in a console): to use the console program, in `idioma`.
AvisoDeArranque aviso_sin_consola(std::string_view idioma, std::string_view programa_de_consola);

}  // namespace vk
