/*
 * Locates, reads, compares, writes and removes the install folder's local copy of the block
 * manifest under "<carpeta>/blocks/index.vk". Reading first tries the bytes as plain manifest
 * text, then unscrambles a copy and tries again, so either stored form yields the manifest;
 * anything else, or any read failure, gives nullopt. The scramble XORs each 4096-byte chunk with a
 * keystream derived from the build's key and the chunk number, so applying it twice restores the
 * bytes. Writing always stores the given bytes unchanged, and comparing streams the file against
 * the published bytes.
 */
#include "bloques/copia_local.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/blake3.hpp"
#include "base/texto.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/disco.hpp"
#include "plataforma/rutas.hpp"
#include "vk/despliegue.hpp"

namespace vk {
namespace {

// Chunk size of the scramble. Each chunk gets its own keystream, so a text of n bytes uses ceil(n
// / 4096) keystreams.
constexpr std::size_t kTrozo = 4096;

static_assert(std::string_view(despliegue::kClaveMezclaHex).size() == 64,
              "VK_CLAVE_MEZCLA: 64 hexadecimal characters");

ClaveBlake3 clave_mezcla() {
    // The build checks the value (64 lower-case hex characters), so it always decodes.
    return de_hex_32(despliegue::kClaveMezclaHex).value_or(ClaveBlake3{});
}

}  // namespace

std::filesystem::path carpeta_bloques(const std::filesystem::path& carpeta) {
    return carpeta / ruta_desde_texto(kCarpetaBloques);
}

std::filesystem::path ruta_manifest_local(const std::filesystem::path& carpeta) {
    return carpeta_bloques(carpeta) / ruta_desde_texto(kArchivoManifestLocal);
}

std::filesystem::path ruta_bloque_local(const std::filesystem::path& carpeta, std::uint32_t seq) {
    return carpeta_bloques(carpeta) / nombre_bloque(seq);
}

std::optional<std::string> leer_bytes_manifest_local(const std::filesystem::path& carpeta) {
    return leer_archivo_entero(ruta_manifest_local(carpeta), kTopeCopiaLocal);
}

void mezclar_manifest(std::string& bytes) {
    const ClaveBlake3 clave = clave_mezcla();
    std::array<std::uint8_t, kTrozo> flujo{};
    // Runs once per chunk that has at least one byte: 9000 bytes give k = 0, 1, 2. An empty string
    // runs no iteration and stays empty.
    for (std::uint64_t k = 0; k * kTrozo < bytes.size(); ++k) {
        std::array<char, 8> numero{};
        // Encodes k as 8 little-endian bytes; for example k = 2 gives 02 followed by seven zero
        // bytes. This is the input hashed for that chunk's keystream.
        for (std::size_t i = 0; i < numero.size(); ++i) {
            numero[i] = static_cast<char>((k >> (8 * i)) & 0xff);
        }
        // Refills the full 4096-byte buffer for this chunk, so no keystream byte is reused across
        // chunks.
        flujo_con_clave(clave, std::string_view(numero.data(), numero.size()), flujo);
        const std::size_t desde = static_cast<std::size_t>(k) * kTrozo;
        // The last chunk may be short. For 9000 bytes, chunk 2 starts at 8192 and only 808 bytes
        // are XORed, using the first 808 of its keystream.
        const std::size_t n = std::min(kTrozo, bytes.size() - desde);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[desde + i] =
                static_cast<char>(static_cast<std::uint8_t>(bytes[desde + i]) ^ flujo[i]);
        }
    }
}

std::optional<Manifest> manifest_de_copia(std::string_view bytes) {
    // The plain form is tried first, so a valid plain copy is returned without scrambling
    // anything.
    if (auto plano = leer_manifest(bytes)) return std::move(*plano);
    // Unscrambles a private copy, because `bytes` is only a view. The result is nullopt only when
    // neither form reads as a valid manifest.
    std::string claro(bytes);
    mezclar_manifest(claro);
    if (auto mezclado = leer_manifest(claro)) return std::move(*mezclado);
    return std::nullopt;
}

std::optional<Manifest> leer_manifest_local(const std::filesystem::path& carpeta) {
    auto bytes = leer_bytes_manifest_local(carpeta);
    // Every read failure (missing, not a regular file, too large) is treated exactly like an
    // invalid manifest: no copy.
    if (!bytes) return std::nullopt;
    return manifest_de_copia(*bytes);
}

// Equal only when the copy can be read to its end and matches `publicado` byte for byte. A missing
// file and any read error give false.
bool copia_local_es(const std::filesystem::path& carpeta, std::string_view publicado) {
    auto f = Fichero::abrir(ruta_manifest_local(carpeta), Fichero::Modo::leer);
    if (!f) return false;
    // Only one 64 KiB piece of the file is in memory at a time.
    std::array<char, 64 * 1024> trozo;
    std::size_t visto = 0;
    for (;;) {
        auto n = f->leer(trozo);
        if (!n) return false;
        // At end of file the result is equal only if every byte of `publicado` was matched. A copy
        // that is a prefix of `publicado` is refused here.
        if (*n == 0) return visto == publicado.size();
        // The size test comes first, so substr never reaches past the end of `publicado`. A copy
        // longer than `publicado` is refused as soon as it overflows it.
        if (*n > publicado.size() - visto ||
            std::string_view(trozo.data(), *n) != publicado.substr(visto, *n)) {
            return false;
        }
        visto += *n;
    }
}

Resultado<void> guardar_manifest_local(const std::filesystem::path& carpeta,
                                       std::string_view bytes) {
    // Missing parents are created first, so saving into a folder not yet made works. A file named
    // "blocks" makes this step fail with the system's error, unchanged.
    if (auto r = crear_carpetas(carpeta_bloques(carpeta)); !r) return r;
    return escribir_archivo_entero(ruta_manifest_local(carpeta), bytes);
}

Resultado<void> borrar_manifest_local(const std::filesystem::path& carpeta) {
    const std::filesystem::path copia = ruta_manifest_local(carpeta);
    auto borrado = archivos_del_sistema().borrar(copia);
    if (!borrado && existe(copia)) return borrado;  // one that was absent is gone all the same
    return {};
}

}  // namespace vk
