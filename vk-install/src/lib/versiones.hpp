// Published versions only go forward for an install folder. A store (or the network, where TLS
// is not in force) can serve any manifest the publishers ever signed; the install record says
// which ones the folder was brought up to, and an older one, or another one under the same
// version, is refused before anything changes. A publisher who must take a release back
// publishes the old content under the next version number.
//
// The record also says whether the folder has seen a block manifest that names its client:
// from then on a manifest that names none is refused for that client, so the light client's
// manifest (signed with the same key) cannot stand in for the full client's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bloques/manifest.hpp"
#include "lib/registro.hpp"

namespace vk {

// The published block manifest (`manifest`, read from `bytes`) for the client of `prefijo`,
// against the folder's record. Admitted without a record, and with a record of another client
// (the folder changes client: the other client's versions say nothing of this one's); a
// record without "prefijo" (written before it was kept) counts as this client's. Refused:
//   "el manifest del repo es la versión {n} y esta carpeta ya tiene la {m}: no se vuelve a
//   una versión anterior";
//   "el manifest del repo es otra versión {n}, distinta de la que tiene esta carpeta (una
//   versión publicada no cambia)", when the record holds the digest of version n and the
//   bytes differ;
//   "el manifest del repo no dice de qué cliente es y esta carpeta ya tiene uno que lo
//   dice", when the record's manifest named its client and this one names none.
Resultado<void> admitir_manifest(const Manifest& manifest, std::string_view bytes,
                                 std::string_view prefijo, const std::optional<Marcador>& registro);

// Records in `registro` that the folder holds `manifest` (from `bytes`) of `prefijo`: its
// version and digest, the prefix, and whether it named its client.
void anotar_manifest(Marcador& registro, const Manifest& manifest, std::string_view bytes,
                     std::string_view prefijo);

// What the record keeps of a verified binaries manifest that carries a version.
struct VersionBinarios {
    std::uint64_t version = 0;
    std::string resumen;  // BLAKE3 of the manifest's bytes

    bool operator==(const VersionBinarios&) const = default;
};

// A verified binaries manifest (its `version`, absent in manifests published before it was
// written, and the digest of its bytes) against the record. Admitted while the record holds no
// binaries version. Refused once it does:
//   "el manifiesto de binarios publicado no tiene versión y esta carpeta ya aplicó la {m}";
//   "el manifiesto de binarios publicado es la versión {n} y esta carpeta ya aplicó la {m}:
//   no se vuelve a una versión anterior";
//   "el manifiesto de binarios publicado es otra versión {n}, distinta de la que aplicó esta
//   carpeta (una versión publicada no cambia)".
Resultado<void> admitir_binarios(std::optional<std::uint64_t> version, std::string_view resumen,
                                 const std::optional<Marcador>& registro);

void anotar_binarios(Marcador& registro, const VersionBinarios& aplicado);

}  // namespace vk
