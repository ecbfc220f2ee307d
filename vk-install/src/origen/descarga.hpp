// The verified download: every file an install writes from a download origin (binaries and
// blocks) arrives through here.
//
// One attempt streams a GET into a partial file beside the destination, resuming a pinned
// job's partial file with "Range: bytes={length}-", hashes with BLAKE3 while receiving,
// fails a connection that drips (less than 4 KiB/s over 30 s, also when nothing arrives at
// all), checks the digest against the pin and finally puts the file in place (`reemplazar`).
// Failed attempts are repeated under the resumable retry policy.
//
// Under the hold of `Servicios::freno` (base/freno.hpp), each chunk written is paid for in the
// shared speed limit before the next one is read, looking again every 100 ms so that a changed
// limit is obeyed at once; the time held back does not count for the drip guard. A pause fails
// the attempt at its next chunk, heartbeat or start with "{nombre}: en pausa", marked
// permanent (no retry), keeping the partial file for the next install.
//
// Partial files: "{file}.{first 16 pin characters}.part" with a pin, "{file}.part" without;
// a pin change therefore never resumes an older version's bytes. Partial files of failed
// downloads stay and a later install resumes them; so do the verified ones of a staged job
// (`Descarga::en_sitio` false), which a later step puts in place.
//
// The shared counter `contador` always holds exactly the bytes of the install that are on
// disk (or staged for it) and counted as done: it drops back when a partial file is
// truncated or discarded, and only ever changes by atomic adds and subtracts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "origen/origen.hpp"
#include "origen/reintentos.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// One download job. Borrowed: the caller keeps `nombre`, `pin` and `contador` alive for the
// whole download.
struct Descarga {
    std::string_view nombre;               // object key; also names the file in messages
    std::filesystem::path destino;         // absolute path of the file to write
    std::atomic<std::uint64_t>& contador;  // bytes of the whole install done, shared
    // Expected BLAKE3, 64 lower-case hex characters. Without a pin: no hashing, no check, no
    // resumption (the partial file starts from 0 every attempt).
    std::optional<std::string_view> pin;
    // The object's size when the plan knows it. A pinned partial file that already holds this
    // many bytes is checked without asking the server anything; no more than this is ever
    // written, and an answer whose Content-Length or Content-Range says otherwise is refused.
    std::optional<std::uint64_t> tam;
    // False for a staged update: the verified download stays as its complete partial file
    // (`ruta_parcial`) and the destination is left as it is, to be replaced by the update's
    // commit. A kept complete partial is checked against the pin, never fetched again.
    bool en_sitio = true;
};

// A connection must bring at least 4096 bytes for every whole second of a 30 s window.
inline constexpr Reloj::Duracion kVentanaGoteo = std::chrono::seconds(30);
inline constexpr std::uint64_t kMinimoGoteo = 4096;

// True when the file at `ruta` reads whole and its BLAKE3 digest is `pin`; false when it
// differs or cannot be read.
bool coincide_con_pin(const std::filesystem::path& ruta, std::string_view pin);

// "{destino}.{pin[0..16)}.part", or "{destino}.part" without a pin.
std::filesystem::path ruta_parcial(const std::filesystem::path& destino,
                                   std::optional<std::string_view> pin);

// One attempt. `recibido` is the bytes of this file currently counted in `contador` (0 for a
// job's first attempt); on return it equals what the partial file keeps for the next attempt,
// with `contador` adjusted to match. On success the destination holds the verified content
// (a staged job: its complete partial file does).
// Attempt errors:
//   "key inseguro (traversal): {key}"; the parent folder's creation: the system's error;
//   "GET {nombre}" / "leer {nombre}" over the client's error; "{nombre}: HTTP 503 Service
//   Unavailable" for a status outside 2xx; "{nombre}: Content-Length {quoted} y se esperaban
//   {n} bytes", "{nombre}: Content-Range {quoted} no responde a bytes={desde}-" (for an
//   answer to a resumption, either deletes the partial file: the next attempt asks from byte
//   0); "{nombre}: el servidor manda más de los {tam} bytes anunciados" (the
//   partial file deleted); "{nombre}: la conexion gotea ({} KiB en {} s,
//   minimo 4 KiB/s); se reconecta"; "{nombre}: BLAKE3 {digest} no coincide con el pin {pin}"
//   (the partial file is deleted); "escribir {partial file}" / "leer {partial file}" over
//   the system's error; the errors of `reemplazar`.
Resultado<void> descargar_verificado(const Origen& origen, const Descarga& descarga,
                                     std::uint64_t& recibido, const Servicios& servicios);

// Repeats `descargar_verificado` under the resumable retry policy (10 attempts, budget reset
// after 4 MiB of progress, `notificador` told before each retry) until it succeeds or the
// policy gives up with "{nombre}: agotados 10 intentos" over the last attempt's error.
Resultado<void> descargar_con_reintentos(const Origen& origen, const Descarga& descarga,
                                         const Notificador& notificador,
                                         const Servicios& servicios);

}  // namespace vk
