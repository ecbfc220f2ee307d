// The block manifest as read after its signature: strict JSON, path rules, block rules.
#include "bloques/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), n);
    auto m = vk::leer_manifest(texto);
    if (!m) return 0;
    // What the rest of the install relies on once a manifest is read.
    std::set<std::uint32_t> numeros;
    for (const vk::BlockRef& b : m->blocks) {
        if (b.hash.size() != 64) std::abort();
        if (!numeros.insert(b.seq).second) std::abort();
    }
    for (const vk::FileEntry& f : m->files) {
        if (f.path.empty() || f.path.front() == '/' || f.path.front() == '\\') std::abort();
    }
    return 0;
}
