// Where each file of the game goes in the stream of bytes that is cut into blocks.
//
// A player downloads the blocks whose bytes changed, so a new release keeps the previous one's
// places: an unchanged file stays where it was, a changed one is rewritten in its old extent
// when it fits, and the rest goes into free space (first fit) or at the end. The extent a file
// leaves becomes free space whose bytes stay as they were, so its blocks do not change. Free
// space is the price: it is reported, and a fresh layout in path order drops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk::publicar {

// A file to lay out: its path, size and content digest.
struct Colocable {
    std::string ruta;
    std::uint64_t tam = 0;
    std::string hash;
};

// A file of the previous release, as its manifest lists it.
struct Colocado {
    std::string ruta;
    std::uint64_t offset = 0;
    std::uint64_t tam = 0;
    std::string hash;
};

struct Disposicion {
    std::vector<std::uint64_t> offsets;  // one per file, in the order given
    // One per file: its bytes lie where the same bytes lay before (same offset, same digest),
    // so the blocks it covers need not change for it.
    std::vector<bool> en_su_sitio;
    std::uint64_t total = 0;  // length of the stream, free space included
    std::uint64_t libre = 0;  // bytes of the stream that no file covers
};

// Lays out `ficheros` (any order; the result follows it). Without `anterior`, end to end in
// the order given. With it, keeps the previous places as described above; a file whose content
// equals that of a file that left its place (a rename) takes that place. The stream never gets
// shorter than the previous one: trailing free space is kept, its blocks unchanged.
Disposicion disponer(const std::vector<Colocable>& ficheros,
                     const std::optional<std::vector<Colocado>>& anterior,
                     std::uint64_t total_anterior);

}  // namespace vk::publicar
