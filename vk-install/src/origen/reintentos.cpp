/*
 * Implements the retry policy declared in the header. One EstadoReintento, passed by reference,
 * carries the pause, the failure count and the progress mark through every step. paso_de_reintento
 * counts, logs, sleeps on the services' clock and doubles the pause. tras_fallo_reanudable returns
 * permanent errors at once; otherwise it runs renovar_presupuesto, the notice and then that step.
 * bajar_objeto loops un_intento over paso_de_reintento until a body arrives or the budget is
 * spent.
 */
#include "origen/reintentos.hpp"

#include <algorithm>
#include <limits>

#include "base/claves_objeto.hpp"

namespace vk {

std::string texto_espera(Reloj::Duracion d) {
    using namespace std::chrono;
    // The count is read as nanoseconds, and the largest unit that divides it exactly is used. For
    // 1500ms the count is 1,500,000,000, which is not a whole number of seconds but is 1500 whole
    // milliseconds. A zero duration prints "0s".
    const auto ns = d.count();
    if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
    if (ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format("{}µs", ns / 1'000);
    return fmt::format("{}ns", ns);
}

Resultado<void> paso_de_reintento(EstadoReintento& estado, std::string_view etiqueta,
                                  const Error& e, const Servicios& servicios) {
    // The failure is counted before the check. The tenth failure therefore returns the exhaustion
    // error without logging or sleeping: 10 attempts, 9 pauses.
    estado.intentos += 1;
    if (estado.intentos >= kIntentosMaximos) {
        return fallo(
            e.con_contexto(fmt::format("{}: agotados {} intentos", etiqueta, kIntentosMaximos)));
    }
    servicios.bitacora.escribir(
        fmt::format("[install] {}: intento {}/{} falló ({:#}); reintento en {}", etiqueta,
                    estado.intentos, kIntentosMaximos, e, texto_espera(estado.espera)));
    servicios.reloj.dormir(estado.espera);
    // Pauses run 500ms, 1s, 2s, 4s, 8s, then stay at 8s.
    estado.espera = std::min(estado.espera * 2, kEsperaMaxima);
    return {};
}

void renovar_presupuesto(EstadoReintento& estado) {
    const std::uint64_t tope = std::numeric_limits<std::uint64_t>::max();
    // This is a saturating add. When marca is within 4 MiB of the top, marca + kProgresoQueRenueva
    // would wrap to a small value and reset at once; the threshold is held at the maximum instead.
    const std::uint64_t umbral =
        estado.marca > tope - kProgresoQueRenueva ? tope : estado.marca + kProgresoQueRenueva;
    // The comparison is >=, so exactly 4 MiB of progress is enough.
    if (estado.recibido >= umbral) {
        estado.espera = kPrimeraEspera;
        estado.intentos = 0;
        // The mark moves to the bytes actually received, so the next reset needs a further 4 MiB
        // counted from here.
        estado.marca = estado.recibido;
    }
}

std::string texto_de_aviso(const EstadoReintento& estado, std::string_view etiqueta,
                           const Error& e) {
    // The notice goes out before paso_de_reintento counts this failure, hence intentos + 1. On the
    // failure that exhausts the budget it shows "10/10".
    return fmt::format("{}: reintentando ({}/{}) \u2014 {:#}", etiqueta, estado.intentos + 1,
                       kIntentosMaximos, e);
}

Resultado<void> tras_fallo_reanudable(EstadoReintento& estado, std::string_view etiqueta,
                                      const Error& e, const Notificador& notificador,
                                      const Servicios& servicios) {
    // A full disk or a folder in a file's place stays so however often it is tried.
    if (e.permanente()) return fallo(e);
    // The reset happens before the notice, so the attempt number shown already reflects a renewed
    // budget.
    renovar_presupuesto(estado);
    if (notificador) notificador(texto_de_aviso(estado, etiqueta, e));
    return paso_de_reintento(estado, etiqueta, e, servicios);
}

namespace {

// One attempt: the body, or why there is none.
Resultado<std::string> un_intento(const Origen& origen, const std::string& url,
                                  std::string_view key, std::uint64_t tope,
                                  std::chrono::milliseconds limite) {
    auto r = origen.cliente->obtener(url, limite, tope);
    if (!r) {
        // A cancelled request keeps the client's error with only the key as context, without the
        // GET or leer phrase.
        if (r.error().fase == FalloHttp::Fase::cancelada) {
            return fallo(r.error().error.con_contexto(std::string(key)));
        }
        return fallo(
            r.error().en_contexto(fmt::format("GET {}", key), fmt::format("leer {}", key)));
    }
    // A non-2xx status is an ordinary attempt error, so a 404 is retried like a dropped
    // connection.
    if (!es_2xx(r->estado)) return fallo("{}: HTTP {}", key, texto_estado_http(r->estado));
    return std::move(r->cuerpo);
}

}  // namespace

Resultado<std::string> bajar_objeto(const Origen& origen, std::string_view key,
                                    const Servicios& servicios, std::uint64_t tope,
                                    std::chrono::milliseconds limite_intento) {
    auto url = url_objeto(origen.base, key);
    // A key that yields no URL fails before any request, log line or pause.
    if (!url) return fallo(url.error());
    // State is created per call, so every fetch starts at 500ms with no failures counted.
    EstadoReintento estado;
    while (true) {
        auto cuerpo = un_intento(origen, *url, key, tope, limite_intento);
        if (cuerpo) return cuerpo;
        // The loop ends only with the first body or with the exhaustion error from
        // paso_de_reintento, which is returned as it is.
        if (auto seguir = paso_de_reintento(estado, key, cuerpo.error(), servicios); !seguir) {
            return fallo(seguir.error());
        }
    }
}

}  // namespace vk
