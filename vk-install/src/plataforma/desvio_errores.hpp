// The log file of the player's window. A program started by a double click has no console:
// what it writes to the standard error stream (the retry lines, the fronts' notices, a fatal
// error) would be lost. While a `DesvioDeErrores` lives, every write to the standard error
// stream of this process, by any thread and through any route (the C runtime's stream, the
// descriptor, the system's handle), goes to the end of a log file instead, at most `tope`
// bytes per run; after that one line says so and the rest of the run is dropped.
//
// Before the run begins, a log of more than `tope` bytes is kept as the one older log beside
// it ("<name>.1<extension>", replacing an earlier one), so the two files together never hold
// more than about three times `tope`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "plataforma/archivos.hpp"

namespace vk {

class DesvioDeErrores {
  public:
    // Starts the diversion to `archivo`, creating its folder with its parents. Fails with the
    // system's error when the folder or the file cannot be made or the stream cannot be
    // diverted; the standard error stream is then left as it was.
    static Resultado<std::unique_ptr<DesvioDeErrores>> iniciar(const std::filesystem::path& archivo,
                                                                std::uint64_t tope);

    // Writes what is still on its way and gives the standard error stream back as it was
    // before. Waits about two seconds at most (a program this one started may hold the stream
    // open for ever). Idempotent; the destructor calls it.
    virtual void terminar() = 0;
    virtual ~DesvioDeErrores() = default;
};

// The older log kept beside `archivo`: "vk-installer.log" -> "vk-installer.1.log".
std::filesystem::path bitacora_anterior(const std::filesystem::path& archivo);

// The line that ends a run's log once it reached `tope` bytes.
std::string linea_de_tope(std::uint64_t tope);

// What a run's log keeps of `trozo`, given the bytes it already wrote (`escritos`, updated):
// the whole piece while the log stays within `tope`; of the first piece that would not fit,
// the whole lines that do, then `linea_de_tope`; nothing after that. (Pieces are what one
// read of the stream brings, several writes or part of one: only lines are compared.)
std::string parte_que_cabe(std::string_view trozo, std::uint64_t& escritos, std::uint64_t tope);

// The log file opened for this run: the older log rotated as said above, the folder made,
// the file opened to write at its end (created when missing).
Resultado<Fichero> abrir_bitacora(const std::filesystem::path& archivo, std::uint64_t tope);

}  // namespace vk
