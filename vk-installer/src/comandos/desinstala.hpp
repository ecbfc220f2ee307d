// The uninstall command: removes what the install put in a folder, keeps what the player made,
// and removes the desktop shortcut when it starts that folder's hub. Progress goes out as
// "avance" events of phase "desinstalar".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "lib/desinstalacion.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

struct Desinstalado {
    InformeDesinstalacion informe;
    bool acceso_directo = false;  // the desktop shortcut was removed
};

// Runs `desinstalar` on the folder `dir` (rejecting with its error in full form), then removes
// the folder's entry from the installed programs and the desktop shortcut when it leads to
// `dir`/hub.exe; either failing is told as a notice, never as a failure.
std::expected<Desinstalado, std::string> desinstala(std::string_view dir, Aplicacion& app,
                                                    const Servicios& servicios);

// {"conservados":[…],"total_conservados","borrados","carpeta_borrada","acceso_directo"}, in
// that order.
Json a_json(const Desinstalado& hecho);

}  // namespace vk
