#include "plataforma/procesos.hpp"

namespace vk {
namespace {

bool necesita_comillas(std::string_view argumento) {
    return argumento.empty() || argumento.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void agregar_argumento(std::string& linea, std::string_view argumento) {
    if (!necesita_comillas(argumento)) {
        linea += argumento;
        return;
    }
    linea += '"';
    std::size_t barras = 0;
    for (char c : argumento) {
        if (c == '\\') {
            ++barras;
            continue;
        }
        // Backslashes are literal unless a double quote follows them: then each one is doubled
        // and the quote itself escaped.
        if (c == '"') {
            linea.append(2 * barras + 1, '\\');
        } else {
            linea.append(barras, '\\');
        }
        barras = 0;
        linea += c;
    }
    // Before the closing quote, too, backslashes must be doubled.
    linea.append(2 * barras, '\\');
    linea += '"';
}

}  // namespace

std::string linea_de_ordenes_windows(std::string_view programa,
                                     std::span<const std::string> argumentos) {
    // The program's name follows simpler rules: quotes only group, backslashes are literal,
    // and a Windows file name cannot hold a double quote.
    std::string linea = "\"";
    linea += programa;
    linea += '"';
    for (const std::string& a : argumentos) {
        linea += ' ';
        agregar_argumento(linea, a);
    }
    return linea;
}

std::filesystem::path ruta_explorer(const std::filesystem::path& carpeta_windows) {
    return carpeta_windows / "explorer.exe";
}

}  // namespace vk
