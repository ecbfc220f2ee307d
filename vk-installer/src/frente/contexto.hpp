// The application context that start-up builds before a front runs: who the program says it
// is, the one window, the page and the commands it may call.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "comandos/comandos.hpp"
#include "paquete/paquete.hpp"

namespace vk {

struct Identidad {
    std::string_view nombre = "Vorn & Kethe Setup";
    std::string_view identificador = "kethe.vorn.installer";
    std::string_view version = "0.1.0";
};

// The one window. Sizes are logical pixels of its inner area.
struct AjustesVentana {
    std::string_view etiqueta = "main";
    std::string_view titulo = "Vorn & Kethe — Instalación";
    int ancho = 720;
    int alto = 560;
    int ancho_minimo = 680;
    int alto_minimo = 520;
    bool redimensionable = false;
    bool decoraciones = false;  // the page draws its own title bar
    bool sombra = true;
    // Painted before the page's first frame: the page's dark ground, so nothing light flashes.
    std::string_view color_fondo = "#0D0F1A";
    // The page's first entry.
    std::string_view pagina = "/index.html";
    // Appended to the page's address: where the page starts (`ancla_desinstalar`); empty, the
    // first step.
    std::string ancla;
};

// The address ending that opens the page on the uninstall confirmation for `carpeta`:
// "#desinstalar=" and the folder's UTF-8 bytes percent-encoded but for the unreserved ones
// and "/" (the page decodes it with decodeURIComponent).
std::string ancla_desinstalar(std::string_view carpeta);

struct ContextoAplicacion {
    Identidad identidad;
    AjustesVentana ventana;
    const Paquete* paquete = nullptr;
    std::span<const Comando> comandos;
};

// The context of the installer: its page and the commands of the command table. Fails when
// the page compiled into the program lacks its first entry or cannot be read.
Resultado<ContextoAplicacion> construir_contexto();

// One call against `comandos`, refused and answered exactly as `despachar` does for the
// program's table.
Respuesta despachar_en(std::span<const Comando> comandos, std::string_view nombre, const Json& args,
                       Aplicacion& app);

// The command named exactly `nombre` in `comandos`, or nullptr.
const Comando* comando_en(std::span<const Comando> comandos, std::string_view nombre);

}  // namespace vk
