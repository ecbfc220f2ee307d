#include "plataforma/acceso_directo.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vk {
namespace {

bool es_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// The Exec quoting of one argument: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash; '%' starts a field code anywhere on the line, so a literal one is doubled.
std::string argumento_exec(std::string_view texto) {
    std::string salida = "\"";
    for (char c : texto) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') salida += '\\';
        if (c == '%') salida += '%';
        salida += c;
    }
    salida += '"';
    return salida;
}

// A value of type string: the escapes every reader undoes before anything else. Readers trim
// blanks around a value, so leading and trailing ones are written as "\s".
std::string valor_de_cadena(std::string_view texto) {
    const std::size_t primero = texto.find_first_not_of(' ');
    const std::size_t ultimo = texto.find_last_not_of(' ');
    std::string salida;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        switch (const char c = texto[i]) {
            case '\\':
                salida += "\\\\";
                break;
            case ' ':
                salida +=
                    (primero == std::string_view::npos || i < primero || i > ultimo) ? "\\s" : " ";
                break;
            case '\n':
                salida += "\\n";
                break;
            case '\t':
                salida += "\\t";
                break;
            case '\r':
                salida += "\\r";
                break;
            default:
                salida += c;
        }
    }
    return salida;
}

bool representable(std::string_view texto) {
    for (char c : texto) {
        if (es_control(c) && c != '\n' && c != '\t' && c != '\r') return false;
    }
    return true;
}

}  // namespace

Resultado<std::string> contenido_lanzador(std::string_view destino, std::string_view carpeta) {
    for (std::string_view ruta : {destino, carpeta}) {
        if (!representable(ruta)) {
            return fallo("{}: la ruta tiene caracteres de control que un lanzador no admite", ruta);
        }
    }
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Vorn & Kethe\n"
        "Exec={}\n"
        "Path={}\n"
        "Terminal=false\n",
        valor_de_cadena(argumento_exec(destino)), valor_de_cadena(carpeta));
}

}  // namespace vk
