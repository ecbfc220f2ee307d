/*
 * Chooses the browser program that shows the page in an app window. buscar_navegador gathers
 * environment and registry values into a DatosNavegador, leaving out the user-writable ones when
 * the process is elevated. candidatos_de_navegador turns them into an ordered list of program
 * names, and elegir_navegador returns the first one that resolver_candidato finds as a file or in
 * PATH. programa_de_orden parses Windows command lines and es_de_la_familia_chromium filters by
 * file name; when nothing resolves, the failure message is chosen from the same data.
 */
#include "navegador/buscar_navegador.hpp"

#include <algorithm>
#include <cctype>

#include "plataforma/elevacion.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/registro_sistema.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// The same subkey is read under the machine branch always and under the user branch only when not
// elevated.
constexpr std::string_view kAppPathsEdge =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)";
// Read under the user branch: its ProgId value names the class whose shell\open\command holds the
// default http browser's command line.
constexpr std::string_view kEleccionHttp =
    R"(Software\Microsoft\Windows\Shell\Associations\UrlAssociations\http\UserChoice)";
// Bare names, appended after whatever the Windows entries gave; having no folder part, they
// resolve only through buscar_en_path.
constexpr std::string_view kNombresPosix[] = {"chromium", "chromium-browser", "google-chrome"};
// The file names of the browsers that make app windows (--app), lower case, without ".exe".
constexpr std::string_view kFamiliaChromium[] = {
    "msedge", "chrome", "chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
    "brave", "vivaldi"};

// Only space and tab count as blanks; a newline or any other whitespace stays part of a program
// name.
bool es_blanco(char c) {
    return c == ' ' || c == '\t';
}

// True for an empty view too, so "" and "  " are both treated as no value.
bool es_en_blanco(std::string_view texto) {
    return std::ranges::all_of(texto, es_blanco);
}

// Where ".exe" (any case) ends followed by a blank or the end, or npos.
std::size_t fin_de_exe(std::string_view texto) {
    // The loop never runs for texts shorter than four chars. Example "C:\a.exe.d\b.exe %1": the
    // match at index 4 ends at 8, followed by '.', so it is skipped; the one at 12 ends at 16,
    // followed by ' ', and 16 is returned.
    for (std::size_t i = 0; i + 4 <= texto.size(); ++i) {
        const std::string_view trozo = texto.substr(i, 4);
        // Only `a` is lowered; `b` comes from the lower-case pattern, so ".EXE" and ".Exe" match
        // as well.
        const bool exe = std::ranges::equal(trozo, std::string_view(".exe"), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (exe && (i + 4 == texto.size() || es_blanco(texto[i + 4]))) return i + 4;
    }
    return std::string_view::npos;
}

// No folder part means a bare name, handed to the PATH lookup; a path with a folder must already
// be a regular file (is_regular_file follows symlinks). An error from the file check becomes
// nullopt, not a failure.
std::optional<std::filesystem::path> resolver_candidato(std::string_view candidato) {
    const std::filesystem::path ruta = ruta_desde_texto(candidato);
    if (!ruta.has_parent_path()) return buscar_en_path(candidato);
    std::error_code ec;
    if (std::filesystem::is_regular_file(ruta, ec)) return ruta;
    return std::nullopt;
}

// Copies the value out of leer_variable's result so it can fill DatosNavegador::forzado.
std::optional<std::string> variable(const char* nombre) {
    auto valor = leer_variable(nombre);
    if (!valor) return std::nullopt;
    return *valor;
}

std::string en_minusculas(std::string_view texto) {
    std::string salida(texto);
    for (char& c : salida)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return salida;
}

// The file name of a program path of either system, in lower case, without ".exe".
std::string nombre_de_programa(std::string_view programa) {
    // Both separators are searched, so a Windows path is split correctly even on POSIX, where
    // std::filesystem does not treat '\' as a separator.
    const std::size_t barra = programa.find_last_of("/\\");
    std::string nombre = en_minusculas(barra == std::string_view::npos ? programa
                                                                        : programa.substr(barra + 1));
    // Lower-casing first lets ".EXE" be stripped too; only one trailing ".exe" goes, so
    // "chrome.exe.bak" stays as it is and is not in the family.
    if (nombre.ends_with(".exe")) nombre.resize(nombre.size() - 4);
    return nombre;
}

}  // namespace

// Exact match on the whole file name: "msedge-viejo" or "opera" are rejected, and "" gives an
// empty name that matches nothing.
bool es_de_la_familia_chromium(std::string_view programa) {
    return std::ranges::find(kFamiliaChromium, nombre_de_programa(programa)) !=
           std::end(kFamiliaChromium);
}

std::optional<std::string> programa_de_orden(std::string_view orden) {
    while (!orden.empty() && es_blanco(orden.front()))
        orden.remove_prefix(1);
    std::string_view programa;
    // Quoted form: the program is everything up to the next quote; whatever follows the closing
    // quote, even with no blank as in `"x.exe"--flag`, is ignored.
    if (!orden.empty() && orden.front() == '"') {
        const std::size_t cierre = orden.find('"', 1);
        if (cierre == std::string_view::npos) return std::nullopt;
        programa = orden.substr(1, cierre - 1);
    } else {
        // Unquoted form: the end of ".exe" is preferred so a path with spaces stays whole; without
        // it, cut at the first blank, or take the whole rest when there is none (find_if then
        // returns end).
        std::size_t fin = fin_de_exe(orden);
        if (fin == std::string_view::npos)
            fin = std::ranges::find_if(orden, es_blanco) - orden.begin();
        programa = orden.substr(0, fin);
    }
    // No Windows file name holds a double quote.
    if (es_en_blanco(programa) || programa.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(programa);
}

std::vector<std::string> candidatos_de_navegador(const DatosNavegador& datos) {
    // A forced, non-blank value replaces the whole list; a blank one falls through as if unset.
    if (datos.forzado && !es_en_blanco(*datos.forzado)) return {*datos.forzado};
    std::vector<std::string> candidatos;
    // Machine entry before the user's; a value that yields no program (empty, unclosed quote) is
    // skipped instead of ending the list.
    for (const auto& orden : {datos.edge_maquina, datos.edge_usuario}) {
        if (!orden) continue;
        if (auto programa = programa_de_orden(*orden)) candidatos.push_back(std::move(*programa));
    }
    if (datos.orden_predeterminada) {
        auto programa = programa_de_orden(*datos.orden_predeterminada);
        // A default browser outside the family is dropped here; buscar_navegador parses the same
        // command again to name it in its error.
        if (programa && es_de_la_familia_chromium(*programa)) candidatos.push_back(std::move(*programa));
    }
    // Appended last whatever the Windows entries held, so they always come after them.
    candidatos.insert(candidatos.end(), std::begin(kNombresPosix), std::end(kNombresPosix));
    return candidatos;
}

std::optional<std::filesystem::path> elegir_navegador(
    std::span<const std::string> candidatos,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& resolver) {
    // Stops at the first hit, so later candidates are never passed to the resolver.
    for (const std::string& c : candidatos) {
        if (auto programa = resolver(c)) return programa;
    }
    return std::nullopt;
}

Resultado<std::filesystem::path> buscar_navegador() {
    // Run as administrator: nothing that the user's other programs can write chooses what runs.
    const bool elevado = proceso_elevado();
    // When elevated, forzado stays nullopt, so the environment variable is never read.
    DatosNavegador datos{.forzado = elevado ? std::nullopt : variable("VK_NAVEGADOR")};
    // The registry is only read when nothing usable was forced, since candidatos_de_navegador
    // would ignore it then.
    if (!datos.forzado || es_en_blanco(*datos.forzado)) {
        datos.edge_maquina = leer_registro(RamaRegistro::maquina, kAppPathsEdge, "");
        if (!elevado) {
            datos.edge_usuario = leer_registro(RamaRegistro::usuario, kAppPathsEdge, "");
            // The ProgId comes from the user branch but its command from the classes branch; a
            // blank ProgId skips that lookup rather than reading a key built on nothing.
            if (auto progid = leer_registro(RamaRegistro::usuario, kEleccionHttp, "ProgId");
                progid && !es_en_blanco(*progid)) {
                datos.orden_predeterminada =
                    leer_registro(RamaRegistro::clases, *progid + R"(\shell\open\command)", "");
            }
        }
    }
    const std::vector<std::string> candidatos = candidatos_de_navegador(datos);
    if (auto programa = elegir_navegador(candidatos, resolver_candidato)) return *programa;
    // Failure messages in order: a forced program that did not resolve is named first, then a
    // default browser left out for not being of the family, else the general message.
    if (datos.forzado && !es_en_blanco(*datos.forzado)) {
        return fallo("VK_NAVEGADOR: no se encuentra el programa {}", *datos.forzado);
    }
    if (datos.orden_predeterminada) {
        if (auto otro = programa_de_orden(*datos.orden_predeterminada);
            otro && !es_de_la_familia_chromium(*otro)) {
            return fallo(
                "no se encontró un navegador con el que abrir la ventana (Edge, Chromium o "
                "Chrome): el navegador predeterminado, {}, no abre ventanas de aplicación",
                *otro);
        }
    }
    return fallo(
        "no se encontró un navegador con el que abrir la ventana (Edge, Chromium o Chrome)");
}

}  // namespace vk
