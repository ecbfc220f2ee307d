// The block manifest: the signed list of the game's files and numbered blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {

struct FileEntry {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string hash;
};

struct BlockRef {
    std::uint32_t seq = 0;
    std::uint32_t size = 0;
    std::string hash;  // BLAKE3 of the block object, 64 lower-case hex characters
};

struct Manifest {
    std::uint64_t version = 0;
    std::uint64_t block_size = 0;
    std::uint64_t total_size = 0;
    std::vector<FileEntry> files;
    std::vector<BlockRef> blocks;
    std::optional<std::string> almacen;  // identity of the block store; absent or null: none
};

}  // namespace vk
