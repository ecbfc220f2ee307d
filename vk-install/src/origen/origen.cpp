/*
 * Builds an origin from a base URL: trailing slashes are stripped, and a new HTTP client made from
 * the origin settings is attached.
 */
#include "origen/origen.hpp"

namespace vk {
namespace {

std::string_view sin_barras_finales(std::string_view s) {
    // Strips every trailing slash, so "a//" gives "a" and "///" gives "".
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

}  // namespace

Resultado<Origen> crear_origen(std::string_view base) {
    auto cliente = ClienteHttp::crear(opciones_de_origen());
    if (!cliente) return fallo(cliente.error().con_contexto("crear cliente HTTP"));
    return Origen{std::string(sin_barras_finales(base)), std::move(*cliente)};
}

}  // namespace vk
