// When the installer's page in a browser's app window is done with. The launcher looks at
// three things every `paso`: whether the page asked to close its window, how many event
// streams the page holds open (the page opens one as it starts and keeps it while it is
// shown), and whether the browser that it started still runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/error.hpp"
#include "plataforma/reloj.hpp"

namespace vk {

struct EstadoVentana {
    bool cierre_pedido = false;  // the page called ventana.cerrar()
    std::size_t flujos = 0;      // open event streams
    bool navegador_vivo = true;  // the program that was started has not ended
};

struct PlazosVentana {
    Reloj::Duracion paso = std::chrono::milliseconds(100);
    // How long the page may be without a stream once it had one: the player closed the app
    // window. A reload closes the stream and opens another well within this.
    Reloj::Duracion gracia = std::chrono::seconds(5);
    // How long a started browser has to open the page at all.
    Reloj::Duracion primera_conexion = std::chrono::seconds(60);
};

// Waits, sleeping on `reloj`, until the window is done. Returns normally when the page asked
// to close, or when a stream had been open and none has been for `gracia` (whatever the
// browser does: a browser that handed the page to another process may have ended long
// before). Fails with "el navegador terminó sin abrir la página" when the browser ended and
// no stream opened within `gracia` after that, and with "el navegador no abrió la página en
// {N} s" when none opened within `primera_conexion`.
Resultado<void> esperar_fin_de_ventana(const Reloj& reloj,
                                       const std::function<EstadoVentana()>& mirar,
                                       const PlazosVentana& plazos = {});

}  // namespace vk
