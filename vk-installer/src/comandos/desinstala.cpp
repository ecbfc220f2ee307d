/*
 * Uninstalls a folder. `desinstalar` does the removal and reports through an Emisor tied to the
 * application. The installed-programs entry and the desktop shortcut are then removed as best
 * effort. Only the first step can reject the command, and the others turn their failures into
 * notices. `a_json` gives the reply in a fixed key order.
 */
#include "comandos/desinstala.hpp"

#include "comandos/emisor.hpp"
#include "comandos/programas.hpp"
#include "lib/configuracion.hpp"
#include "plataforma/acceso_directo.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// Removes the desktop shortcut when it starts the hub of `carpeta`; true when it went.
bool quitar_acceso_directo(const std::filesystem::path& carpeta, Progreso& progreso,
                           const Servicios& servicios) {
    auto escritorio = carpeta_escritorio();
    // With no known desktop folder, nothing is removed and no notice is given.
    if (!escritorio) return false;
    const std::filesystem::path atajo = *escritorio / ruta_desde_texto(nombre_acceso_directo());
    // A shortcut that leads elsewhere, such as another folder's hub, is left in place.
    if (!acceso_directo_lleva_a(atajo, carpeta / ruta_desde_texto(kArchivoHub))) return false;
    if (auto r = servicios.archivos.borrar(atajo); !r) {
        progreso.aviso(fmt::format("no se pudo quitar el acceso directo ({})", r.error()));
        return false;
    }
    return true;
}

}  // namespace

std::expected<Desinstalado, std::string> desinstala(std::string_view dir, Aplicacion& app,
                                                    const Servicios& servicios) {
    const std::filesystem::path carpeta = ruta_desde_texto(dir);
    Emisor emisor(app);
    auto informe = desinstalar(carpeta, emisor, servicios);
    // A failure here stops the command before the programs entry or the shortcut is touched.
    if (!informe) return std::unexpected(informe.error().completo());
    if (auto r = quitar_de_programas(carpeta); !r) {
        emisor.aviso(fmt::format("no se pudo quitar el juego de los programas instalados ({:#})",
                                 r.error()));
    }
    return Desinstalado{.informe = std::move(*informe),
                        .acceso_directo = quitar_acceso_directo(carpeta, emisor, servicios)};
}

Json a_json(const Desinstalado& hecho) {
    return Json{{"conservados", hecho.informe.conservados},
                {"total_conservados", hecho.informe.total_conservados},
                {"borrados", hecho.informe.borrados},
                {"carpeta_borrada", hecho.informe.carpeta_borrada},
                {"acceso_directo", hecho.acceso_directo}};
}

}  // namespace vk
