/*
 * Maps the block manifest and its records to JSON for the strict reader, builds object keys and
 * block file names, and reads, writes and fetches the manifest. Reading runs three stages in
 * order: strict JSON decoding, the path rules on every file, then the block checks. It stops at
 * the first failure and returns that stage's error as it is. Writing builds an insertion-ordered
 * JSON object, so members always come out in the same order. Fetching downloads the manifest and
 * its signature, verifies the signature over the exact bytes, and only then parses; the bytes are
 * returned next to what they say.
 */
#include "bloques/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/citar.hpp"
#include "base/json_estricto.hpp"
#include "bloques/rutas_manifest.hpp"
#include "origen/reintentos.hpp"

namespace vk {

// All four FileEntry members are required, so a file record that lacks any of them is refused.
template <>
struct EsquemaJson<FileEntry> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&FileEntry::path>("path"),
        miembro_requerido<&FileEntry::offset>("offset"),
        miembro_requerido<&FileEntry::size>("size"),
        miembro_requerido<&FileEntry::hash>("hash"),
    };
};

template <>
struct EsquemaJson<BlockRef> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&BlockRef::seq>("seq"),
        miembro_requerido<&BlockRef::size>("size"),
        miembro_requerido<&BlockRef::hash>("hash"),
    };
};

template <>
struct EsquemaJson<Manifest> {
    // Every member except "almacen" is required.
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Manifest::version>("version"),
        miembro_requerido<&Manifest::block_size>("block_size"),
        miembro_requerido<&Manifest::total_size>("total_size"),
        miembro_requerido<&Manifest::files>("files"),
        miembro_requerido<&Manifest::blocks>("blocks"),
        miembro_opcional<&Manifest::almacen>("almacen"),  // absent or null: no store identity
    };
};

std::string key_manifest(std::string_view prefijo) {
    return fmt::format("{}{}", prefijo, kNombreManifest);
}

std::string key_firma_manifest(std::string_view prefijo) {
    return key_firma(key_manifest(prefijo));
}

// "index.vk" and "d12/blocks/index.vk" match. "xindex.vk" does not, because the remaining "x" is
// not empty and does not end in '/'.
bool es_key_manifest(std::string_view key) {
    if (!key.ends_with(kNombreManifest)) return false;
    key.remove_suffix(kNombreManifest.size());
    return key.empty() || key.ends_with('/');
}

std::string nombre_bloque(std::uint32_t seq) {
    // "{:08}" pads to eight digits, so names up to 99999999 all have the same width and sort as
    // their numbers do.
    return fmt::format("{:08}.vkb", seq);
}

std::string key_bloque(std::string_view prefijo, std::uint32_t seq) {
    return fmt::format("{}{}", prefijo, nombre_bloque(seq));
}

namespace {

bool es_blake3_hex(std::string_view s) {
    // Only '0'-'9' and 'a'-'f' pass: upper-case hex is refused, and so is any other length than
    // 64.
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A block's hash names its partial file and is compared with a digest; each number is one
// file, written by one transfer.
Resultado<void> validar_bloques(const std::vector<BlockRef>& bloques) {
    // Hashes are checked first, in manifest order, so a bad hash is reported even when seqs also
    // repeat.
    for (const BlockRef& b : bloques) {
        if (!es_blake3_hex(b.hash)) {
            return fallo("bloque {}: el hash {} no son 64 cifras hexadecimales en minúscula", b.seq,
                         citar(b.hash));
        }
    }
    // Sorts a copy of the numbers, leaving the manifest's order untouched. The first adjacent
    // equal pair is then the lowest repeated number: seqs 7, 3, 7, 3 sort to 3, 3, 7, 7 and report
    // 3.
    std::vector<std::uint32_t> numeros;
    numeros.reserve(bloques.size());
    for (const BlockRef& b : bloques)
        numeros.push_back(b.seq);
    std::ranges::sort(numeros);
    if (auto r = std::ranges::adjacent_find(numeros); r != numeros.end()) {
        return fallo("el bloque {} aparece más de una vez en el manifest", *r);
    }
    return {};
}

}  // namespace

Resultado<Manifest> leer_manifest(std::string_view bytes) {
    // Each stage's error is passed on without added context.
    auto manifest = leer_json<Manifest>(bytes);
    if (!manifest) return fallo(std::move(manifest).error());
    if (auto rutas = validar_rutas_manifest(manifest->files); !rutas) {
        return fallo(std::move(rutas).error());
    }
    if (auto bloques = validar_bloques(manifest->blocks); !bloques) {
        return fallo(std::move(bloques).error());
    }
    return manifest;
}

Resultado<std::string> escribir_manifest(const Manifest& m) {
    // ordered_json keeps insertion order, so members appear in the order written below instead of
    // sorted.
    nlohmann::ordered_json j;
    j["version"] = m.version;
    j["block_size"] = m.block_size;
    j["total_size"] = m.total_size;
    auto& files = j["files"] = nlohmann::ordered_json::array();
    for (const FileEntry& f : m.files) {
        files.push_back(
            {{"path", f.path}, {"offset", f.offset}, {"size", f.size}, {"hash", f.hash}});
    }
    auto& blocks = j["blocks"] = nlohmann::ordered_json::array();
    for (const BlockRef& b : m.blocks)
        blocks.push_back({{"seq", b.seq}, {"size", b.size}, {"hash", b.hash}});
    // With no store, the member is left out entirely instead of being written as null.
    if (m.almacen) j["almacen"] = *m.almacen;
    try {
        // dump() with no indent argument produces compact text on one line.
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        // Only ill-formed UTF-8 in a text gets here.
        return fallo("no se pudo escribir el manifest: {}", e.what());
    }
}

Resultado<ManifestPublicado> bajar_manifest_repo(const Origen& origen, std::string_view prefijo,
                                                 const ClavePublica& clave,
                                                 const Servicios& servicios) {
    // Both objects are fetched before either is looked at.
    const std::string key = key_manifest(prefijo);
    // The download is bounded by the largest size a manifest may have.
    auto bytes = bajar_objeto(origen, key, servicios, kTopeManifiesto);
    if (!bytes) return fallo(bytes.error().con_contexto("descargar el manifest del repo"));

    // The signature has its own, separate size bound. It is fetched before the manifest bytes are
    // inspected at all.
    auto firma = bajar_objeto(origen, key_firma_manifest(prefijo), servicios, kTopeFirma);
    if (!firma) {
        return fallo(firma.error().con_contexto("descargar la firma del manifest del repo"));
    }

    // Verified over the exact downloaded bytes before parsing, so text that fails the check never
    // reaches the JSON reader.
    if (auto v = verificar_firma(clave, *bytes, *firma); !v) {
        return fallo(v.error().con_contexto("el manifest del repo no está firmado por nosotros"));
    }

    auto manifest = leer_manifest(*bytes);
    if (!manifest) return fallo(manifest.error().con_contexto("parsear el manifest del repo"));

    // The exact bytes are kept so that the local copy can store them unchanged.
    return ManifestPublicado{std::move(*bytes), std::move(*manifest)};
}

}  // namespace vk
