/*
 * Turns "avance" event payloads into one line of progress text for a terminal. estado_de_avance
 * reads a payload into an EstadoLinea and drops notices and payloads of another shape.
 * linea_de_avance then joins the localized phase name, the file, the percent, the byte counts, the
 * speed and the time left. It cuts the result to the width last, so every part counts against that
 * width.
 */
#include "main/linea_avance.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vk {
namespace {

// Known phase names get the language's text; any other name is shown as it came, so a phase this
// table lacks still prints.
std::string_view nombre_legible(std::string_view fase, const TextosTerminal& t) {
    if (fase == "manifest") return t.fase_manifest;
    if (fase == "binaries") return t.fase_binaries;
    if (fase == "blocks") return t.fase_blocks;
    if (fase == "shortcut") return t.fase_shortcut;
    if (fase == "done") return t.fase_done;
    if (fase == "verificar") return t.fase_verificar;
    if (fase == "desinstalar") return t.fase_desinstalar;
    return fase;
}

// Cuts UTF-8 text to `ancho` code points.
std::string cortar(std::string texto, std::size_t ancho) {
    std::size_t puntos = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the
        // cut always lands before a lead byte. With ancho 2, "kısayol" keeps k and both bytes of
        // ı, and is resized at byte 3, where s would be the third point.
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
        if (puntos++ == ancho) {
            texto.resize(i);
            break;
        }
    }
    return texto;
}

}  // namespace

std::optional<EstadoLinea> estado_de_avance(const Json& p) {
    if (!p.is_object() || !p.contains("fase") || !p["fase"].is_string()) return std::nullopt;
    EstadoLinea e;
    e.fase = p["fase"].get<std::string>();
    // Notices travel as the same event but carry no progress to show.
    if (e.fase == "aviso") return std::nullopt;
    if (p.contains("bajado") && p["bajado"].is_number_unsigned())
        e.bajado = p["bajado"].get<std::uint64_t>();
    if (p.contains("total") && p["total"].is_number_unsigned())
        e.total = p["total"].get<std::uint64_t>();
    if (p.contains("mbps") && p["mbps"].is_number()) e.mbps = p["mbps"].get<double>();
    // A negative or non-finite speed counts as unknown, so no time left is estimated from it.
    if (!std::isfinite(e.mbps) || e.mbps < 0) e.mbps = 0;
    if (p.contains("archivo") && p["archivo"].is_string())
        e.archivo = p["archivo"].get<std::string>();
    return e;
}

std::string bytes_legibles(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} B", bytes);
    if (bytes < 1'000'000) return fmt::format("{:.1f} kB", static_cast<double>(bytes) / 1e3);
    if (bytes < 1'000'000'000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

std::string duracion_legible(std::uint64_t s) {
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string linea_de_avance(const EstadoLinea& e, const TextosTerminal& t, std::size_t ancho) {
    std::string linea(nombre_legible(e.fase, t));
    if (!e.archivo.empty()) linea += fmt::format(" ({})", e.archivo);
    if (e.total > 0) {
        // Clamping keeps the percent at most 100 and keeps total - hecho from wrapping around. The
        // percent truncates: 126.4 MB of 301.0 MB is 41.99, shown as 41.
        const std::uint64_t hecho = std::min(e.bajado, e.total);
        const auto por_ciento = static_cast<unsigned>(static_cast<double>(hecho) * 100.0 /
                                                      static_cast<double>(e.total));
        // The uninstall counts files, every other phase bytes.
        const bool archivos = e.fase == "desinstalar";
        linea += fmt::format("  {:3}%  {} / {}", por_ciento,
                             archivos ? std::to_string(hecho) : bytes_legibles(hecho),
                             archivos ? std::to_string(e.total) : bytes_legibles(e.total));
        if (e.mbps > 0) {
            linea += fmt::format("  {:.1f} MB/s", e.mbps);
            // Seconds left at mbps·10^6 bytes a second are rounded to the nearest second: 174.6 MB
            // left at 35.2 MB/s is 4.96 s, shown as 0:05. Estimates of 10^7 s or more are left
            // out.
            const double segundos = static_cast<double>(e.total - hecho) / (e.mbps * 1e6);
            if (segundos < 1e7) {
                linea += "  ";
                linea += fmt::format(fmt::runtime(t.quedan),
                                     duracion_legible(static_cast<std::uint64_t>(segundos + 0.5)));
            }
        }
    }
    return cortar(std::move(linea), ancho);
}

}  // namespace vk
