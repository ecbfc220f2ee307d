// The install folder's side of the block repository: the folder "blocks" with the block files
// and the local copy "blocks/index.vk" of the manifest of the last transfer that completed.
//
// The copy is written as the exact bytes of the published manifest. It is also read in a
// scrambled form: the bytes cut into 4096-byte chunks numbered from 0, each chunk XORed with
// the first 4096 bytes of the keyed-BLAKE3 extendable output, under the build's scramble key,
// of the chunk number as 8 little-endian bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bloques/manifest.hpp"
#include "origen/reintentos.hpp"

namespace vk {

// The block store's folder in the install folder, and the local copy's name in it.
inline constexpr std::string_view kCarpetaBloques = "blocks";
inline constexpr std::string_view kArchivoManifestLocal = "index.vk";

// <carpeta>/blocks
std::filesystem::path carpeta_bloques(const std::filesystem::path& carpeta);
// <carpeta>/blocks/index.vk
std::filesystem::path ruta_manifest_local(const std::filesystem::path& carpeta);
// <carpeta>/blocks/<nombre_bloque(seq)>
std::filesystem::path ruta_bloque_local(const std::filesystem::path& carpeta, std::uint32_t seq);

// The most a local copy may hold: the most a published manifest may hold, since the copy is
// its exact bytes. A larger file is junk and reads as no copy.
inline constexpr std::uint64_t kTopeCopiaLocal = kTopeManifiesto;

// The bytes of the local copy as stored, or nullopt when the file cannot be read (missing,
// not a regular file, a link at its name, larger than `kTopeCopiaLocal`).
std::optional<std::string> leer_bytes_manifest_local(const std::filesystem::path& carpeta);

// The manifest held in `bytes` read from a local copy: the plain form, else the scrambled
// form; nullopt when neither is a valid manifest (path rules included).
std::optional<Manifest> manifest_de_copia(std::string_view bytes);

// The local copy's manifest, or nullopt. Never fails: every problem reads as no copy.
std::optional<Manifest> leer_manifest_local(const std::filesystem::path& carpeta);

// True exactly when the local copy can be read to its end and holds the bytes `publicado`.
// Reads the copy piece by piece against `publicado` and stops at the first difference, so a
// large manifest is never held twice in memory to be compared.
bool copia_local_es(const std::filesystem::path& carpeta, std::string_view publicado);

// Creates "blocks" (and missing parents) and writes `bytes` as the local copy, replacing any
// earlier one. Fails with the system's error.
Resultado<void> guardar_manifest_local(const std::filesystem::path& carpeta,
                                       std::string_view bytes);

// Removes the local copy; a missing copy counts as removed. Fails with the system's error.
Resultado<void> borrar_manifest_local(const std::filesystem::path& carpeta);

// Scrambles or unscrambles `bytes` in place (the operation is its own inverse).
void mezclar_manifest(std::string& bytes);

}  // namespace vk
