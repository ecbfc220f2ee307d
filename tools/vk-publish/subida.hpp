// `vk-publish subir`: a depot folder goes to an S3-compatible store in an order in which no
// reader of the store is ever shown a manifest whose objects are not all there yet.
//
// The order:
//  1. Objects (blocks, binaries) the store lacks or holds with other bytes go up first, four
//     at a time. When one of them replaces an object of the same key (a changed block or
//     binary), the signatures of the manifests that change are deleted before it: a reader
//     then finds a manifest without signature (an error it retries), never a signed manifest
//     whose objects are changing under it.
//  2. Then, for each manifest that changes: its old signature is deleted, the manifest goes
//     up, then its new signature. At no moment does a signature sit beside a manifest it does
//     not sign, and the signature, which makes the manifest usable, comes last.
//  3. With `podar`, only then are the objects under the prefix that the depot no longer holds
//     deleted: nothing published lists them any more.
// What goes up is what the folder's signed manifests make public: each manifest with its
// signature and the objects it lists. Any other file stays (a notice names it), and so does a
// symbolic link, never followed. A manifest the store holds and the folder lacks while the
// folder holds files beside it (a `repo` run cut short) stops the upload before any request
// that changes the store; so does, with `podar`, any manifest the store holds and the folder
// lacks (pruning never deletes a published manifest, its signature or what it lists). With
// `podar`, a listed key that breaks the object name rules (dot
// segments, a backslash, a control character) is never deleted; a notice names it. Plain
// http is spoken only to a loopback endpoint, and every request signs its payload's SHA-256.
// An object is skipped when the store holds it with the same size and the same content
// digest (the ETag: MD5 of the bytes, or of the parts' MD5s for a multipart upload, which is
// computed with the same part size; a store that gives other ETags gets everything again). A run
// that stops half-way leaves the old release or a manifest without signature; running it again
// sends only what is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "plataforma/servicios.hpp"
#include "s3.hpp"

namespace vk::publicar {

inline constexpr std::uint64_t kUmbralPorPartes = 64ull << 20;  // larger objects go in parts
inline constexpr std::uint64_t kTamParte = 16ull << 20;
inline constexpr size_t kSubidasALaVez = 4;

struct OpcionesSubida {
    std::filesystem::path deposito;
    DestinoS3 destino;
    CredencialesS3 credenciales;
    bool podar = false;
    std::uint64_t umbral_por_partes = kUmbralPorPartes;
    std::uint64_t tam_parte = kTamParte;
};

struct InformeSubida {
    size_t subidos = 0, iguales = 0, borrados = 0;
    std::uint64_t bytes_subidos = 0;
    std::vector<std::string> manifests;  // the manifests put in place, in order
    std::vector<std::string> avisos;
};

// Bytes and objects sent so far and in all; called from the upload threads, one at a time.
using ProgresoSubida = std::function<void(std::uint64_t bytes, std::uint64_t bytes_total,
                                          size_t objetos, size_t objetos_total)>;

// The ETags a store may give an object of these bytes: lower-case hex MD5 for one uploaded
// whole (tam <= umbral); for one uploaded in parts of `tam_parte`, S3's MD5 of the parts' MD5s,
// "-" and the number of parts, and the plain MD5 that some compatible stores give instead.
Resultado<std::vector<std::string>> etags_posibles(const std::filesystem::path& fichero,
                                                   std::uint64_t tam, std::uint64_t umbral,
                                                   std::uint64_t tam_parte);

Resultado<InformeSubida> subir_deposito(const OpcionesSubida& opciones, const Servicios& servicios,
                                        const ProgresoSubida& progreso = {});

}  // namespace vk::publicar
