/*
 * Reads the installer's settings from the environment on each call and turns them into paths, a
 * proposed install folder, a block cap and a download speed limit. Each falls back to a default or
 * to nullopt when its variable is absent or malformed. leer_tope and leer_limite hold the text
 * grammars, so they work on any string. tope_de_bloques and limite_de_entorno only fetch the
 * variable and pass it on. A fixed table of eight file names backs the three queries about files
 * needed to play.
 */
#include "lib/configuracion.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "base/texto.hpp"
#include "plataforma/carpetas_conocidas.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// archivos_para_jugar returns a span over this array, which lives for the whole program, so the
// span stays valid after the call.
constexpr std::array<std::string_view, 8> kNecesarios = {
    "hub.exe",       "vkrt.dll",       "d3d9.dll",         "vk-ui.dll",
    "rasterlib.dll", "vk-session.exe", "Vorn & Kethe.exe", "ArchiveManager.dll",
};

// Turns the reason a variable could not be read into the cause text that carpeta_escritorio puts
// under its error. Any value outside the two named cases reaches the generic text after the
// switch.
std::string_view describir(FaltaVariable f) {
    switch (f) {
        case FaltaVariable::ausente:
            return "la variable de entorno no existe";
        case FaltaVariable::no_unicode:
            return "la variable de entorno no es Unicode válido";
    }
    return "la variable de entorno no se puede leer";
}

}  // namespace

std::filesystem::path carpeta_datos_instalador() {
    auto base = leer_variable(kVarAppData);
    // An absent or non-Unicode APPDATA falls back to ".", so the data folder becomes relative to
    // the current folder. A blank APPDATA is used as is: "   " gives "   /Vorn & Kethe".
    std::filesystem::path ruta = base ? ruta_desde_texto(*base) : std::filesystem::path(".");
    return ruta / ruta_desde_texto(kNombreCarpeta);
}

Resultado<std::filesystem::path> carpeta_escritorio() {
    // Where the system keeps the desktop now (OneDrive may have moved it), when it says.
    if (auto escritorio = escritorio_del_sistema()) return std::move(*escritorio);
    auto perfil = leer_variable(kVarPerfil);
    // Reached only when the system names no desktop. The reason from leer_variable becomes the
    // cause, so an absent variable reads "USERPROFILE no está definido: la variable de entorno no
    // existe".
    if (!perfil) {
        return fallo(Error(std::string(describir(perfil.error())))
                         .con_contexto("USERPROFILE no está definido"));
    }
    return ruta_desde_texto(*perfil) / ruta_desde_texto(kCarpetaEscritorio);
}

std::string destino_propuesto() {
    auto valor = leer_variable(kVarDestino);
    // Blank text falls to the default, but text with content keeps its own blanks: "  D:\VK" comes
    // back unchanged.
    if (valor && !es_blanco(*valor)) return std::move(*valor);
    return std::string(kDestinoPorDefecto);
}

std::optional<std::uint64_t> tope_de_bloques() {
    auto valor = leer_variable(kVarTopeBloques);
    // An absent or unreadable variable means no cap. A present but malformed one also ends as
    // nullopt, through leer_tope.
    if (!valor) return std::nullopt;
    return leer_tope(*valor);
}

std::optional<std::uint64_t> leer_tope(std::string_view valor) {
    // Only one "+" is dropped: "++5" leaves "+5", which from_chars then rejects.
    if (valor.starts_with('+')) valor.remove_prefix(1);
    if (valor.empty()) return std::nullopt;
    // from_chars on an unsigned type takes digits only: no sign, no blanks, and it reports
    // values above 64 bits as out of range.
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n, 10);
    // Rejects both a parse error and trailing text. For "5 ", from_chars reads 5 but stops before
    // the blank, so fin falls short of the end.
    if (ec != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> limite_de_entorno() {
    auto valor = leer_variable(kVarLimiteDescarga);
    if (!valor) return std::nullopt;
    return leer_limite(*valor);
}

std::optional<std::uint64_t> leer_limite(std::string_view valor) {
    // Empty text means no limit (0), unlike leer_tope, where empty text is nullopt.
    if (valor.empty()) return 0;
    // K, M, G in either case: ASCII letters differ from their lower case in bit 0x20 only.
    constexpr std::string_view kUnidades = "kmg";
    std::uint64_t escala = 1;
    if (const std::size_t u = kUnidades.find(static_cast<char>(valor.back() | 0x20));
        u != std::string_view::npos) {
        // For "5M": 'M' | 0x20 is 'm', found at index 1, so escala is 1 << 20 and the digit 5
        // gives 5242880.
        escala = std::uint64_t{1} << (10 * (u + 1));
        valor.remove_suffix(1);
        // A unit with no digits before it, such as "M", is rejected.
        if (valor.empty()) return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n, 10);
    if (ec != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
    // The product is checked before it is formed. With G, max / 2^30 is 17179869183, so
    // "17179869183G" fits and "17179869184G" is refused.
    if (n > std::numeric_limits<std::uint64_t>::max() / escala) return std::nullopt;
    return n * escala;
}

std::span<const std::string_view> archivos_para_jugar() {
    return kNecesarios;
}

bool necesario_para_jugar(std::string_view nombre) {
    // The comparison is exact byte for byte: "HUB.EXE" and "x/hub.exe" do not match.
    for (std::string_view n : kNecesarios) {
        if (n == nombre) return true;
    }
    return false;
}

std::vector<std::string> necesarios_para_jugar(const std::vector<std::string>& nombres) {
    std::vector<std::string> fuera;
    // Keeps the input order and any duplicates. Each name costs one scan of the eight-entry table.
    for (const std::string& n : nombres) {
        if (necesario_para_jugar(n)) fuera.push_back(n);
    }
    return fuera;
}

}  // namespace vk
