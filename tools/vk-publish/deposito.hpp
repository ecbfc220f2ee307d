// What the publisher's commands share about a depot folder: how an object compares with what
// the folder already holds, and how a signed manifest replaces the previous one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/firma.hpp"
#include "ficheros.hpp"
#include "firmar.hpp"

namespace vk::publicar {

enum class Cambio { nuevo, cambiado, igual, quitado };

// One object of the depot (its key) and how it compares with what the folder held.
struct CambioObjeto {
    std::string key;
    Cambio cambio;
};

struct Recuento {
    std::size_t nuevos = 0, cambiados = 0, iguales = 0, quitados = 0;
};
Recuento contar(const std::vector<CambioObjeto>& cambios);

// What a command did (or, in a dry run, would do) to the depot.
struct Informe {
    std::vector<CambioObjeto> objetos;  // blocks or binaries, in the order published
    std::string key_manifest;           // "blocks/index.vk", "binarios.json"
    bool manifest_cambia = false;       // the manifest or its signature differ from the folder's
    bool firmado = false;               // false in a dry run
    ClavePublica clave{};               // the public half of the signing key, when signed
    std::uint64_t ficheros = 0, bytes = 0;
    // Block repositories only: bytes of the new and changed blocks (what a player of the
    // previous release downloads), length of the stream and its free space.
    std::uint64_t bytes_a_bajar = 0, flujo = 0, libre = 0;
    std::vector<std::string> avisos;  // things the publisher should know; none is an error
};

// The path of `key` inside the depot folder.
std::filesystem::path en_deposito(const std::filesystem::path& deposito, std::string_view key);

// Makes the manifest `key` unusable before an object it lists is overwritten: removes its
// signature, then the manifest itself. A reader of the folder then finds no manifest rather
// than a signed one that describes objects that are no longer there.
Resultado<void> retirar_manifest(const std::filesystem::path& deposito, std::string_view key);

// Puts `manifest` and `firma` in place of the manifest `key` and `key + ".firma"`. First puts
// everything already written to the depot on stable storage, so after a crash the manifest
// never lists a block whose data was lost. Leaves the files untouched when they already hold
// these bytes; otherwise removes the old signature first, so at no moment does a signature sit
// beside a manifest it does not sign. Returns whether anything changed.
Resultado<bool> colocar_manifest(Taller& taller, const std::filesystem::path& deposito,
                                 std::string_view key, std::string_view manifest,
                                 std::string_view firma);

// The last step of a publication: signs `manifest` with `clave`, checks the signature with the
// key's public half, puts both in place of `informe.key_manifest` (colocar_manifest), records
// that in `informe`, then removes the objects `informe` lists as removed, which the new
// manifest no longer names (a removal that fails becomes a notice in `informe.avisos`).
Resultado<void> firmar_y_colocar(Taller& taller, const std::filesystem::path& deposito,
                                 const ClaveFirma& clave, std::string_view manifest,
                                 Informe& informe);

}  // namespace vk::publicar
