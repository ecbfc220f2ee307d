// The install record ".vk_install.json" in the install folder: the version of the game data
// the folder holds and, per managed binary, its fingerprint on the depot when it was last
// downloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace vk {

// A binary's fingerprint on the depot.
struct Huella {
    std::uint64_t tam = 0;  // size in bytes as the depot reported it
    std::string etag;       // entity tag without quotes; empty when the depot sent none

    bool operator==(const Huella&) const = default;
};

struct Marcador {
    std::uint64_t version = 0;               // block manifest version last installed
    std::map<std::string, Huella> binarios;  // bare file name -> fingerprint, byte-wise order
    // What the folder remembers of the manifests it was brought up to, so that a store cannot
    // take it back (lib/versiones.hpp). Absent in records written before they were kept.
    // The block manifest of `version`: its BLAKE3, its client's block prefix, and whether it
    // named its client.
    std::optional<std::string> manifest = std::nullopt;
    std::optional<std::string> prefijo = std::nullopt;
    bool ligado = false;
    // The binaries manifest last applied: its version and its BLAKE3.
    std::optional<std::uint64_t> version_binarios = std::nullopt;
    std::optional<std::string> manifiesto_binarios = std::nullopt;

    bool operator==(const Marcador&) const = default;
};

// The most a record file may hold: a real one, a few hundred bytes per binary, is far
// smaller; a larger file is junk and is not read.
inline constexpr std::uint64_t kTopeRegistro = 4u << 20;

// The record of `carpeta`. Never fails: a missing or unreadable file, anything but a regular
// file at that name (a link, a FIFO), a file above `kTopeRegistro`, and a file that is not
// a valid record (strict JSON, "version" required, "tam" required per entry, "etag"
// optional), are all nullopt.
std::optional<Marcador> leer_registro(const std::filesystem::path& carpeta);

// Sets the fingerprint of `nombre`, replacing any earlier one.
void insertar_huella(Marcador& marcador, std::string nombre, Huella huella);

// The fingerprint recorded for `nombre`, if any. The pointer lives as long as the entry.
const Huella* buscar_huella(const Marcador& marcador, const std::string& nombre);

// The exact bytes written: "version" then "binarios" (entries in key order, each "tam" then
// "etag", "etag" left out when empty), then those of "manifest", "prefijo", "ligado",
// "version_binarios", "manifiesto_binarios" that are set ("ligado" only when true);
// two-blank indentation, no final line break.
std::string serializar_registro(const Marcador& marcador);

// Writes the record over the file in place (create or truncate, then write; no temporary
// file). Fails with "escribir {path}" over the system's error.
Resultado<void> escribir_registro(const Marcador& marcador, const std::filesystem::path& carpeta);

// The record an update's commit will write, kept beside the record
// (".vk_install.pendiente.json") from before the commit's first rename until the record is
// written: a later run that finds it knows which binaries an interrupted commit had already
// put in place. Read, written and refused like the record; removing it ignores failures.
std::optional<Marcador> leer_registro_pendiente(const std::filesystem::path& carpeta);
Resultado<void> escribir_registro_pendiente(const Marcador& marcador,
                                            const std::filesystem::path& carpeta);
void borrar_registro_pendiente(const std::filesystem::path& carpeta);

}  // namespace vk
