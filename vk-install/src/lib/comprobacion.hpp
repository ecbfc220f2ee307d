// Checking files on disk against the BLAKE3 digests they should have: the block files and the
// pinned binaries of an install. Several files are hashed at once, each read once from start
// to end in large aligned pieces, so both the disk and every core stay busy while memory
// stays at one buffer per worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

struct ArchivoAComprobar {
    // In the system's own form, not as a `std::filesystem::path`: a path keeps each of its
    // components as a path of its own, hundreds of bytes a file, and a verify holds one per block.
    std::filesystem::path::string_type ruta;
    std::uint64_t tam = 0;  // the size it must have
    // The BLAKE3 it must have, 64 lower-case hex characters, held by the caller's manifest (a
    // copy would cost every block another allocation).
    std::string_view hash;
};

enum class EstadoArchivo {
    bien,      // the expected size and digest
    falta,     // no file at the path
    distinto,  // another size, another digest, or not a regular file
    ilegible,  // there, but its metadata or content could not be read
};

struct Comprobacion {
    EstadoArchivo estado = EstadoArchivo::bien;
    std::string detalle;  // for `ilegible`: the system's error
};

// Each read brings this much; a worker holds one such buffer.
inline constexpr std::size_t kLecturaComprobacion = std::size_t{1} << 20;

// Checks every file, in two passes, each shared by up to `hilos` workers (at least one). First
// their metadata: a missing file, one that is not a regular file (links followed) or one of
// another size is decided without reading it. Then `al_medir` is told the bytes left to hash,
// and the remaining files are hashed, never reading past the expected size plus one byte.
// `hechos` gains the bytes of each file as they are hashed. The results are in the order of
// `archivos`.
std::vector<Comprobacion> comprobar_archivos(std::span<const ArchivoAComprobar> archivos,
                                             std::atomic<std::uint64_t>& hechos,
                                             const std::function<void(std::uint64_t)>& al_medir,
                                             unsigned hilos);

}  // namespace vk
