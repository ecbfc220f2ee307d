/*
 * Polls the window's state until the page is done with, timing every deadline on the given clock
 * so tests can run the schedule without real sleeps.
 */
#include "navegador/fin_de_ventana.hpp"

#include <optional>

namespace vk {

Resultado<void> esperar_fin_de_ventana(const Reloj& reloj,
                                       const std::function<EstadoVentana()>& mirar,
                                       const PlazosVentana& plazos) {
    const Reloj::Instante inicio = reloj.ahora();
    bool conectada = false;
    // Reset whenever a stream is seen, so `gracia` counts only an unbroken gap.
    std::optional<Reloj::Instante> sin_flujo_desde;      // since the last stream closed
    std::optional<Reloj::Instante> navegador_fin_desde;  // since the browser was seen ended
    while (true) {
        const EstadoVentana e = mirar();
        const Reloj::Instante ahora = reloj.ahora();
        // A close request wins over every other state, even on the first look.
        if (e.cierre_pedido) return {};
        if (e.flujos > 0) {
            conectada = true;
            sin_flujo_desde.reset();
        } else if (conectada) {
            if (!sin_flujo_desde) sin_flujo_desde = ahora;
            if (ahora - *sin_flujo_desde >= plazos.gracia) return {};
        } else {
            // Set once and never reset, so the grace counts from the first look that saw the
            // browser ended, even if it later seems alive.
            if (!e.navegador_vivo && !navegador_fin_desde) navegador_fin_desde = ahora;
            if (navegador_fin_desde && ahora - *navegador_fin_desde >= plazos.gracia) {
                return fallo("el navegador terminó sin abrir la página");
            }
            if (ahora - inicio >= plazos.primera_conexion) {
                return fallo(
                    "el navegador no abrió la página en {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(plazos.primera_conexion)
                        .count());
            }
        }
        reloj.dormir(plazos.paso);
    }
}

}  // namespace vk
