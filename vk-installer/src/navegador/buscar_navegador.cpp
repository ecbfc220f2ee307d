#include "navegador/buscar_navegador.hpp"

#include <algorithm>
#include <cctype>

#include "plataforma/entorno.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/registro_sistema.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

constexpr std::string_view kAppPathsEdge =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe)";
constexpr std::string_view kEleccionHttp =
    R"(Software\Microsoft\Windows\Shell\Associations\UrlAssociations\http\UserChoice)";
constexpr std::string_view kNombresPosix[] = {"chromium", "chromium-browser", "google-chrome"};

bool es_blanco(char c) {
    return c == ' ' || c == '\t';
}

bool es_en_blanco(std::string_view texto) {
    return std::ranges::all_of(texto, es_blanco);
}

// Where ".exe" (any case) ends followed by a blank or the end, or npos.
std::size_t fin_de_exe(std::string_view texto) {
    for (std::size_t i = 0; i + 4 <= texto.size(); ++i) {
        const std::string_view trozo = texto.substr(i, 4);
        const bool exe = std::ranges::equal(trozo, std::string_view(".exe"), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (exe && (i + 4 == texto.size() || es_blanco(texto[i + 4]))) return i + 4;
    }
    return std::string_view::npos;
}

std::optional<std::filesystem::path> resolver_candidato(std::string_view candidato) {
    const std::filesystem::path ruta = ruta_desde_texto(candidato);
    if (!ruta.has_parent_path()) return buscar_en_path(candidato);
    std::error_code ec;
    if (std::filesystem::is_regular_file(ruta, ec)) return ruta;
    return std::nullopt;
}

std::optional<std::string> variable(const char* nombre) {
    auto valor = leer_variable(nombre);
    if (!valor) return std::nullopt;
    return *valor;
}

}  // namespace

std::optional<std::string> programa_de_orden(std::string_view orden) {
    while (!orden.empty() && es_blanco(orden.front()))
        orden.remove_prefix(1);
    std::string_view programa;
    if (!orden.empty() && orden.front() == '"') {
        const std::size_t cierre = orden.find('"', 1);
        if (cierre == std::string_view::npos) return std::nullopt;
        programa = orden.substr(1, cierre - 1);
    } else {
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
    if (datos.forzado && !es_en_blanco(*datos.forzado)) return {*datos.forzado};
    std::vector<std::string> candidatos;
    for (const auto& orden : {datos.edge_maquina, datos.edge_usuario, datos.orden_predeterminada}) {
        if (!orden) continue;
        if (auto programa = programa_de_orden(*orden)) candidatos.push_back(std::move(*programa));
    }
    candidatos.insert(candidatos.end(), std::begin(kNombresPosix), std::end(kNombresPosix));
    return candidatos;
}

std::optional<std::filesystem::path> elegir_navegador(
    std::span<const std::string> candidatos,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& resolver) {
    for (const std::string& c : candidatos) {
        if (auto programa = resolver(c)) return programa;
    }
    return std::nullopt;
}

Resultado<std::filesystem::path> buscar_navegador() {
    DatosNavegador datos{.forzado = variable("VK_NAVEGADOR")};
    if (!datos.forzado || es_en_blanco(*datos.forzado)) {
        datos.edge_maquina = leer_registro(RamaRegistro::maquina, kAppPathsEdge, "");
        datos.edge_usuario = leer_registro(RamaRegistro::usuario, kAppPathsEdge, "");
        if (auto progid = leer_registro(RamaRegistro::usuario, kEleccionHttp, "ProgId");
            progid && !es_en_blanco(*progid)) {
            datos.orden_predeterminada =
                leer_registro(RamaRegistro::clases, *progid + R"(\shell\open\command)", "");
        }
    }
    const std::vector<std::string> candidatos = candidatos_de_navegador(datos);
    if (auto programa = elegir_navegador(candidatos, resolver_candidato)) return *programa;
    if (datos.forzado && !es_en_blanco(*datos.forzado)) {
        return fallo("VK_NAVEGADOR: no se encuentra el programa {}", *datos.forzado);
    }
    return fallo(
        "no se encontró un navegador con el que abrir la ventana (Edge, Chromium o Chrome)");
}

}  // namespace vk
