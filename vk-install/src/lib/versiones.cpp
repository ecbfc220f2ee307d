/*
 * Decides whether a published block manifest or binaries manifest may be applied to an install
 * folder, judged against the folder's Marcador, and writes into that record what was applied. The
 * admitir_ functions only read the record and return a refusal or success. The anotar_ functions
 * overwrite the matching record fields. A block manifest's digest is the BLAKE3 hex of its raw
 * bytes, and it is compared with the digest anotar_manifest stored.
 */
#include "lib/versiones.hpp"

#include "base/blake3.hpp"

namespace vk {

Resultado<void> admitir_manifest(const Manifest& manifest, std::string_view bytes,
                                 std::string_view prefijo,
                                 const std::optional<Marcador>& registro) {
    // With no record, nothing has been applied yet, so any version is admitted.
    if (!registro) return {};
    // A record kept for another prefix says nothing about this client. A record without a prefix
    // falls through and is judged as this client's.
    if (registro->prefijo && *registro->prefijo != prefijo) return {};
    // This check runs before the version checks, so a manifest that names no client is refused
    // even at a higher version.
    if (registro->ligado && !manifest.prefijo) {
        return fallo(
            "el manifest del repo no dice de qué cliente es y esta carpeta ya tiene uno que lo "
            "dice");
    }
    // Only a strictly lower version is refused here. An equal version goes on to the digest check,
    // and a higher one is admitted.
    if (manifest.version < registro->version) {
        return fallo(
            "el manifest del repo es la versión {} y esta carpeta ya tiene la {}: no se vuelve a "
            "una versión anterior",
            manifest.version, registro->version);
    }
    // An equal version with different bytes is refused only when the record holds a digest. A
    // record with just a version admits any bytes at that version.
    if (manifest.version == registro->version && registro->manifest &&
        *registro->manifest != blake3_hex(bytes)) {
        return fallo(
            "el manifest del repo es otra versión {}, distinta de la que tiene esta carpeta (una "
            "versión publicada no cambia)",
            manifest.version);
    }
    return {};
}

void anotar_manifest(Marcador& registro, const Manifest& manifest, std::string_view bytes,
                     std::string_view prefijo) {
    // Every field is overwritten, so a later manifest that names no client sets ligado back to
    // false.
    registro.version = manifest.version;
    registro.manifest = blake3_hex(bytes);
    registro.prefijo = std::string(prefijo);
    registro.ligado = manifest.prefijo.has_value();
}

Resultado<void> admitir_binarios(std::optional<std::uint64_t> version, std::string_view resumen,
                                 const std::optional<Marcador>& registro) {
    // A record that exists but holds no binaries version behaves like no record, even for a
    // manifest without a version.
    if (!registro || !registro->version_binarios) return {};
    const std::uint64_t aplicada = *registro->version_binarios;
    if (!version) {
        return fallo(
            "el manifiesto de binarios publicado no tiene versión y esta carpeta ya aplicó la {}",
            aplicada);
    }
    if (*version < aplicada) {
        return fallo(
            "el manifiesto de binarios publicado es la versión {} y esta carpeta ya aplicó la {}: "
            "no se vuelve a una versión anterior",
            *version, aplicada);
    }
    if (*version == aplicada && registro->manifiesto_binarios &&
        *registro->manifiesto_binarios != resumen) {
        return fallo(
            "el manifiesto de binarios publicado es otra versión {}, distinta de la que aplicó "
            "esta carpeta (una versión publicada no cambia)",
            *version);
    }
    return {};
}

void anotar_binarios(Marcador& registro, const VersionBinarios& aplicado) {
    registro.version_binarios = aplicado.version;
    registro.manifiesto_binarios = aplicado.resumen;
}

}  // namespace vk
