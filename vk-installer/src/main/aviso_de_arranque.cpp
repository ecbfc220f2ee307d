/*
 * Builds the start-up failure box and the no-console box from one of three fixed text sets, chosen
 * by language code. The failure text is the heading, the unchanged detail, the browser advice, and
 * a log line only when a path is given. The no-console text fills the console program's name into
 * its one placeholder.
 */
#include "main/aviso_de_arranque.hpp"

#include <fmt/format.h>

namespace vk {
namespace {

struct Textos {
    std::string_view titulo, no_abre, navegador, bitacora, sin_consola;
};

constexpr Textos kEs{
    "Vorn & Kethe \u2014 Instalación",
    "No se pudo abrir el instalador.",
    "El instalador muestra su ventana con Microsoft Edge o Google Chrome; si no tienes "
    "ninguno, instala uno e intenta de nuevo.",
    "Registro",
    "Este programa abre la ventana del instalador. Para la línea de órdenes usa {}.",
};
constexpr Textos kEn{
    "Vorn & Kethe \u2014 Setup",
    "The installer could not open.",
    "The installer shows its window with Microsoft Edge or Google Chrome; if you have "
    "neither, install one and try again.",
    "Log",
    "This program opens the installer's window. For the command line, use {}.",
};
constexpr Textos kTr{
    "Vorn & Kethe \u2014 Kurulum",
    "Yükleyici açılamadı.",
    "Yükleyici penceresini Microsoft Edge veya Google Chrome ile gösterir; ikisi de yoksa "
    "birini yükleyip yeniden deneyin.",
    "Günlük",
    "Bu program yükleyici penceresini açar. Komut satırı için {} kullanın.",
};

// Only the exact codes "es" and "tr" pick their sets; "en", "de", "" and any other code get
// English.
const Textos& textos(std::string_view idioma) {
    if (idioma == "es") return kEs;
    if (idioma == "tr") return kTr;
    return kEn;
}

}  // namespace

AvisoDeArranque aviso_de_arranque(std::string_view idioma, std::string_view detalle,
                                  std::string_view bitacora) {
    const Textos& t = textos(idioma);
    // For example, in English with a log, the text reads "The installer could not open.", a blank
    // line, the detail, a blank line, the advice, a blank line, then "Log: " and the path.
    std::string texto = fmt::format("{}\n\n{}\n\n{}", t.no_abre, detalle, t.navegador);
    if (!bitacora.empty()) texto += fmt::format("\n\n{}: {}", t.bitacora, bitacora);
    return {std::string(t.titulo), std::move(texto)};
}

AvisoDeArranque aviso_sin_consola(std::string_view idioma, std::string_view programa_de_consola) {
    const Textos& t = textos(idioma);
    // Runtime formatting because the pattern is picked at run time; each set's `sin_consola` holds
    // exactly one `{}`.
    return {std::string(t.titulo),
            fmt::format(fmt::runtime(t.sin_consola), programa_de_consola)};
}

}  // namespace vk
