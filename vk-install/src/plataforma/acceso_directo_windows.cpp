#include <array>

#include "lib/configuracion.hpp"
#include "plataforma/acceso_directo.hpp"
#include "plataforma/procesos.hpp"

namespace vk {

std::string_view nombre_acceso_directo() {
    return kArchivoAccesoDirecto;
}

Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta) {
    const std::array<std::string, 4> argumentos = {
        "-NoProfile",
        "-NonInteractive",
        "-Command",
        guion_acceso_directo(texto_de_ruta(atajo), texto_de_ruta(destino), texto_de_ruta(carpeta)),
    };
    auto codigo = ejecutar_y_esperar("powershell", argumentos);
    if (!codigo) {
        return fallo(codigo.error().con_contexto("lanzar powershell para el acceso directo"));
    }
    if (*codigo != 0) {
        return fallo("WScript.Shell devolvió error creando {}", texto_de_ruta(atajo));
    }
    return {};
}

}  // namespace vk
