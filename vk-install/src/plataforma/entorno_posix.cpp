/*
 * POSIX environment access through getenv, setenv and unsetenv; a read value is copied and
 * rejected as no_unicode when it is not valid UTF-8.
 */
#include <cstdlib>

#include "base/utf8.hpp"
#include "plataforma/entorno.hpp"

namespace vk {

std::expected<std::string, FaltaVariable> leer_variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    if (v == nullptr) return std::unexpected(FaltaVariable::ausente);
    std::string valor(v);
    if (!es_utf8_valido(valor)) return std::unexpected(FaltaVariable::no_unicode);
    return valor;
}

Resultado<void> fijar_variable(const char* nombre, std::string_view valor) {
    // The overwrite flag 1 replaces an existing value; the string copy supplies the terminating
    // null that a string_view lacks.
    if (::setenv(nombre, std::string(valor).c_str(), 1) != 0) return fallo(error_del_sistema());
    return {};
}

Resultado<void> quitar_variable(const char* nombre) {
    if (::unsetenv(nombre) != 0) return fallo(error_del_sistema());
    return {};
}

}  // namespace vk
