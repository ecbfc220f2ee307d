/*
 * Builds the application context and dispatches calls against any command list. The context is
 * returned only if the page's first entry is found in the package and decompresses. A call looks
 * up its command by exact name, validates the arguments against it, and only then runs it.
 */
#include "frente/contexto.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/claves_objeto.hpp"

namespace vk {

Resultado<ContextoAplicacion> construir_contexto() {
    ContextoAplicacion c;
    c.paquete = &paquete_de_la_pagina();
    c.comandos = tabla_de_comandos();
    const EntradaPaquete* pagina = c.paquete->buscar(c.ventana.pagina);
    if (pagina == nullptr) return fallo("el paquete de la página no tiene «{}»", c.ventana.pagina);
    // The decompressed page is only checked here and then dropped; a damaged package fails at
    // start-up rather than when the page loads.
    if (auto html = descomprimir(*pagina); !html) return fallo(std::move(html.error()));
    return c;
}

std::string ancla_desinstalar(std::string_view carpeta) {
    return "#desinstalar=" + codificar_key(carpeta);
}

const Comando* comando_en(std::span<const Comando> comandos, std::string_view nombre) {
    for (const Comando& c : comandos) {
        if (c.nombre == nombre) return &c;
    }
    return nullptr;
}

Respuesta despachar_en(std::span<const Comando> comandos, std::string_view nombre, const Json& args,
                       Aplicacion& app) {
    // The lookup may yield nullptr; `validar_llamada` receives it with the name, so an unknown
    // name is refused there before dereferencing.
    const Comando* comando = comando_en(comandos, nombre);
    auto validos = validar_llamada(comando, nombre, args);
    if (!validos) return std::unexpected(validos.error());
    return ejecutar_comando(*comando, *validos, app);
}

}  // namespace vk
