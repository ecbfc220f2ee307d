#include "lib/restos.hpp"

#include <algorithm>

#include "bloques/copia_local.hpp"
#include "lib/configuracion.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/nombres.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

constexpr std::string_view kOld = ".old";
constexpr std::string_view kPart = ".part";
constexpr std::size_t kLargoPinParcial = 16;

bool es_hex(std::string_view s) {
    return std::ranges::all_of(
        s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the entry `nombre` (comparable form) of a folder is left over by one of `pines`
// (comparable bare name -> pin due now).
bool es_resto(std::string_view nombre,
              const std::map<std::string, std::optional<std::string>, std::less<>>& pines) {
    if (nombre.ends_with(kOld)) return pines.contains(nombre.substr(0, nombre.size() - kOld.size()));
    if (!nombre.ends_with(kPart)) return false;
    const std::string_view sin_part = nombre.substr(0, nombre.size() - kPart.size());
    if (pines.contains(sin_part)) return true;  // without a pin: never resumed
    if (sin_part.size() < kLargoPinParcial + 1) return false;
    const std::string_view pin = sin_part.substr(sin_part.size() - kLargoPinParcial);
    const std::string_view base = sin_part.substr(0, sin_part.size() - kLargoPinParcial - 1);
    if (sin_part[base.size()] != '.' || !es_hex(pin)) return false;
    const auto it = pines.find(base);
    if (it == pines.end()) return false;
    return !it->second || nombre_comparable(it->second->substr(0, kLargoPinParcial)) != pin;
}

void quitar_en(const std::filesystem::path& carpeta, auto&& sobra) {
    auto nombres = nombres_en_carpeta(carpeta);
    if (!nombres) return;  // missing, unreadable or a link: left alone
    for (const std::string& nombre : *nombres) {
        // One still held (the old copy of a running program) stays for a later run.
        if (sobra(nombre_comparable(nombre))) {
            (void)archivos_del_sistema().borrar(carpeta / ruta_desde_texto(nombre));
        }
    }
}

}  // namespace

void quitar_restos(const std::filesystem::path& carpeta, const BinariosConocidos& binarios) {
    // By folder: the names of each with the pins of the binaries in it.
    std::map<std::string, std::map<std::string, std::optional<std::string>, std::less<>>>
        por_carpeta;
    for (const auto& [nombre, pin] : binarios) {
        const std::size_t barra = nombre.rfind('/');
        const std::string sub = barra == std::string::npos ? "" : nombre.substr(0, barra);
        const std::string base = barra == std::string::npos ? nombre : nombre.substr(barra + 1);
        por_carpeta[sub][nombre_comparable(base)] = pin;
    }
    for (const auto& [sub, pines] : por_carpeta) {
        quitar_en(sub.empty() ? carpeta : carpeta / ruta_desde_texto(sub),
                  [&](std::string_view n) { return es_resto(n, pines); });
    }
    quitar_en(carpeta_bloques(carpeta),
              [](std::string_view n) { return n.ends_with(".vkb.old"); });
}

BinariosConocidos binarios_conocidos(const Plan& plan) {
    BinariosConocidos conocidos;
    for (std::string_view n : archivos_para_jugar())
        conocidos.emplace(std::string(n), std::nullopt);
    if (plan.registro) {
        for (const auto& [nombre, huella] : plan.registro->binarios)
            conocidos.emplace(nombre, std::nullopt);
    }
    for (const BinarioPorBajar& b : plan.binarios.binarios_por_bajar)
        conocidos[b.nombre] = b.pin;
    return conocidos;
}

}  // namespace vk
