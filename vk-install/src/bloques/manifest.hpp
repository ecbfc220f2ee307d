// The block manifest: the signed list of the game's files and numbered blocks, the names of
// its objects, and how it is fetched, verified and read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/firma.hpp"
#include "origen/origen.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

struct FileEntry {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string hash;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct BlockRef {
    std::uint32_t seq = 0;
    std::uint32_t size = 0;
    std::string hash;  // BLAKE3 of the block object, 64 lower-case hex characters

    friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

struct Manifest {
    std::uint64_t version = 0;
    std::uint64_t block_size = 0;
    std::uint64_t total_size = 0;
    std::vector<FileEntry> files;
    std::vector<BlockRef> blocks;
    std::optional<std::string> almacen;  // identity of the block store; absent or null: none

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// A manifest as published: its exact bytes (what the local copy stores; never re-serialised)
// and what they say.
struct ManifestPublicado {
    std::string bytes;
    Manifest manifest;
};

// Object keys under the block prefix ("blocks/" or "d12/blocks/"), written by the publisher
// and fetched by the installer.
inline constexpr std::string_view kNombreManifest = "index.vk";
std::string key_manifest(std::string_view prefijo);        // {prefijo}index.vk
std::string key_firma_manifest(std::string_view prefijo);  // {prefijo}index.vk.firma
std::string key_bloque(std::string_view prefijo, std::uint32_t seq);
// True when `key` is the manifest key of some prefix: index.vk, or a key ending in /index.vk.
bool es_key_manifest(std::string_view key);
// The file and object name of block `seq`: the number zero-padded to at least 8 digits, then
// ".vkb" (00000042.vkb; 4294967295.vkb).
std::string nombre_bloque(std::uint32_t seq);

// Reads manifest text strictly (object or array form of each record, unknown members
// skipped, duplicates, missing members and out-of-range numbers refused), applies the
// manifest path rules to every file and checks the blocks. Fails with the reader's or the
// path rule's message, "bloque {seq}: el hash {quoted} no son 64 cifras hexadecimales en
// minúscula" (first such block in manifest order) or "el bloque {seq} aparece más de una vez
// en el manifest" (the lowest repeated number).
Resultado<Manifest> leer_manifest(std::string_view bytes);

// The manifest's text as the publisher writes it: compact JSON on one line, each record an
// object with its members in the order declared above, "almacen" only when there is one. The
// same manifest always gives the same bytes, so publishing a release again changes no object.
// leer_manifest reads it back as the same manifest. Fails, with "no se pudo escribir el
// manifest" over the reason, when a text is not UTF-8.
Resultado<std::string> escribir_manifest(const Manifest& manifest);

// Fetches {prefijo}index.vk, then its signature, from `origen` (each under the retry policy),
// checks the signature with `clave`, then reads the manifest. Fails, with nothing of the
// manifest kept, at the first step that fails, under one of the contexts
// "descargar el manifest del repo", "descargar la firma del manifest del repo",
// "el manifest del repo no está firmado por nosotros", "parsear el manifest del repo".
Resultado<ManifestPublicado> bajar_manifest_repo(const Origen& origen, std::string_view prefijo,
                                                 const ClavePublica& clave,
                                                 const Servicios& servicios);

}  // namespace vk
