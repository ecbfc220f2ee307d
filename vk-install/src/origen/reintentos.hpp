// The retry policy shared by every fetch from a download origin: at most 10 attempts, pauses
// of 500ms doubling up to 8s, one "[install] ..." line before each pause, and
// "{key}: agotados 10 intentos" over the last error when the attempts run out.
//
// Two forms: `bajar_objeto` fetches a small object into memory; the resumable download to a
// file drives the same steps itself, adding a budget reset after enough progress and a
// notification before each retry (`tras_fallo_reanudable`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "origen/origen.hpp"
#include "plataforma/reloj.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

inline constexpr std::uint32_t kIntentosMaximos = 10;
inline constexpr Reloj::Duracion kPrimeraEspera = std::chrono::milliseconds(500);
inline constexpr Reloj::Duracion kEsperaMaxima = std::chrono::seconds(8);
// One attempt of `bajar_objeto`: connection, response and the whole body.
inline constexpr std::chrono::milliseconds kLimiteIntento = std::chrono::seconds(30);
// The largest body `bajar_objeto` accepts, by kind of object. A signature is exactly 64 bytes,
// but its cap leaves room: a signature of the wrong length is then fetched once and refused
// by the signature check with its own message, at once, rather than by the fetch after ten
// attempts. A block manifest of a million blocks is about 150 MB; a binaries manifest or a
// listing page of real depots is a few hundred KB.
inline constexpr std::uint64_t kTopeFirma = 4096;
inline constexpr std::uint64_t kTopeManifiesto = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kTopeObjetoPequeno = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kTopeManifiestoBinarios = kTopeObjetoPequeno;
// Progress (bytes) that gives a resumable download its whole budget of attempts back.
inline constexpr std::uint64_t kProgresoQueRenueva = 4'194'304;

// One per fetch or download, from its start to its end.
struct EstadoReintento {
    Reloj::Duracion espera = kPrimeraEspera;  // pause before the next attempt
    std::uint32_t intentos = 0;               // failed attempts so far
    std::uint64_t marca = 0;                  // resumable form: `recibido` at the last budget reset
    std::uint64_t recibido = 0;               // resumable form: bytes of the object received so far
};

// A pause as the log line writes it: "500ms", "1s", "8s".
std::string texto_espera(Reloj::Duracion d);

// The retry step after attempt error `e`: counts the failure; after the tenth returns
// "{etiqueta}: agotados 10 intentos" with `e` as cause; otherwise writes
// "[install] {etiqueta}: intento {n}/10 falló ({e:#}); reintento en {espera}", sleeps
// `espera`, doubles it (at most 8s) and returns success: try again.
Resultado<void> paso_de_reintento(EstadoReintento& estado, std::string_view etiqueta,
                                  const Error& e, const Servicios& servicios);

// Resumable form, before the retry step: when `recibido` is at least `marca` + 4 MiB, starts
// the budget again (500ms, 0 attempts, `marca` = `recibido`).
void renovar_presupuesto(EstadoReintento& estado);

// Resumable form: "{etiqueta}: reintentando ({intentos + 1}/10) — {e:#}".
std::string texto_de_aviso(const EstadoReintento& estado, std::string_view etiqueta,
                           const Error& e);

// Receives one line of text for the player (the `aviso` of the progress sink).
using Notificador = std::function<void(std::string_view)>;

// What the resumable download runs after a failed attempt: budget reset, notification (when
// `notificador` is set), then the retry step. Success means: resume and try again. A
// permanent error (a local one no retry can cure) is returned at once as it is.
Resultado<void> tras_fallo_reanudable(EstadoReintento& estado, std::string_view etiqueta,
                                      const Error& e, const Notificador& notificador,
                                      const Servicios& servicios);

// Fetches the object `key` of `origen` whole into memory, under the policy, refusing a body
// larger than `tope` bytes (announced or received). Any 2xx status is success. Attempt
// errors: "GET {key}" over the client's error, "{key}: HTTP 404 Not Found", "leer {key}" over
// the client's error. An unsafe key fails at once, untried; so does a body over `tope`
// ("{key}" over the size error of `ClienteHttp::obtener`, marked permanent): the object is
// what the store holds, and asking for it again brings the same bytes.
Resultado<std::string> bajar_objeto(const Origen& origen, std::string_view key,
                                    const Servicios& servicios,
                                    std::uint64_t tope = kTopeObjetoPequeno,
                                    std::chrono::milliseconds limite_intento = kLimiteIntento);

}  // namespace vk
