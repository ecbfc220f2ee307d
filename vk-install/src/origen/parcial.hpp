// The partial file of one download: where the body goes before it is verified and put in
// place, hashed with BLAKE3 as it is written.
//
// The body is staged in runs aligned on the file's offsets, each run hashed and written whole,
// and the file's data is sent on to the disk as it grows, so the flush before the rename waits
// for the last stretch only. A partial file kept from an earlier attempt is hashed again when
// it is resumed, so the digest always covers the whole file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/blake3.hpp"
#include "base/error.hpp"
#include "plataforma/archivos.hpp"

namespace vk {

class EscrituraParcial {
  public:
    explicit EscrituraParcial(std::filesystem::path ruta);

    const std::filesystem::path& ruta() const { return ruta_; }
    bool abierta() const { return fichero_.has_value(); }

    // Opens the file for this attempt: from byte 0 (created or truncated), or to go on after
    // the bytes it keeps (`reanudar`), which are hashed first when `con_resumen`.
    Resultado<void> abrir(bool reanudar, bool con_resumen);
    // Stages `trozo`, writing each run as it fills.
    Resultado<void> escribir(std::string_view trozo);
    // Writes what is staged, waits until the data is on the storage device and closes the
    // file: what a verified file needs before its rename.
    Resultado<void> terminar();
    // Writes what is staged and closes the file, keeping every byte that arrived for the
    // next attempt; failures are ignored (the next attempt reads what is there).
    void guardar_lo_recibido();
    // Closes the file without writing what is staged.
    void abandonar();
    // The BLAKE3 of everything written, in lower-case hex, once `terminar` succeeded (with
    // `con_resumen`).
    std::string resumen() const { return hasher_->hex(); }

    // Hashes the whole file as it is on disk; true when it matches `pin`.
    Resultado<bool> coincide_con(std::string_view pin);
    // Waits until the data of the file as it is (kept from a process that ended) is on the
    // storage device.
    Resultado<void> sincronizar_guardado();

  private:
    Resultado<void> volcar();
    Error error(std::string_view accion, Error e) const;

    std::filesystem::path ruta_;
    std::unique_ptr<char[]> bufer_;
    std::optional<Fichero> fichero_;
    std::optional<Blake3> hasher_;
    std::size_t lleno_ = 0;          // staged bytes at the start of `bufer_`
    std::size_t en_disco_ = 0;       // of those, the first ones already in the file (a resume)
    std::size_t sin_adelantar_ = 0;  // written since the last `adelantar_escritura`
};

// The BLAKE3 of the file at `ruta` in lower-case hex, read whole; nullopt when it cannot be
// read.
std::optional<std::string> blake3_de_archivo(const std::filesystem::path& ruta);

}  // namespace vk
