// The sync plan: what the publishers offer now against what the install folder holds, and
// therefore which blocks and binaries an install must download. Computed afresh for every
// status query and every install; nothing of it is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bloques/manifest.hpp"
#include "lib/plan_binarios.hpp"
#include "lib/registro.hpp"
#include "lib/repo.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// Moved, never copied: the block lists point into `manifest`.
struct Plan {
    Plan() = default;
    Plan(Plan&&) = default;
    Plan& operator=(Plan&&) = default;
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    std::optional<Marcador> registro;  // the folder's install record; none when absent/invalid
    Manifest manifest;                 // the published block manifest
    std::string manifest_bytes;        // its exact bytes
    std::uint64_t version = 0;         // the published manifest's version
    // To transfer, in manifest order, after the cap: entries of `manifest.blocks`, not copies
    // (a plan may hold a million blocks).
    std::vector<const BlockRef*> bloques_faltantes;
    // Blocks whose verified download already waits complete in its partial file (an update
    // stopped before its commit): checked against the pin and put in place, never fetched
    // again; not counted by the cap nor in what remains to download.
    std::vector<const BlockRef*> bloques_preparados;
    bool almacen_cambio = false;  // the local copy names another block store
    // The folder holds an installed version (a record or a local copy): the install is an
    // update and stages every file until all of them have arrived (lib/instalacion.hpp).
    bool escalonado = false;
    bool recortado = false;  // the cap left blocks out: the install is not complete after it
    bool manifest_distinto = false;  // with a record: the local copy exists and differs
    MitadBinarios binarios;          // binaries to download, and those not published
    // With a record: an install would change it even with nothing to download (it does not
    // hold yet what it must remember of the published manifests, lib/versiones.hpp).
    bool registro_atrasado = false;
};

enum class EstadoInstalacion { nuevo, actualizar, aldia };

// Fetches and verifies the published block manifest from the handle's data origin (failing
// with its error, nothing else computed), checks it against the install record (an older
// version, or another manifest under the recorded one, is refused: lib/versiones.hpp),
// compares it with the folder's local copy and block files (one metadata query per block, and
// one more for the partial file of a block not in place; a file is read only when the
// previous copy says its block changed but it already has the published size), sets apart the
// blocks whose complete partial file waits (`bloques_preparados`), applies the VK_MAX_BLOCKS
// cap to the others, and computes the binaries half. Fails only
// when the published manifest cannot be had or is refused, or the handle carries no
// repository key to check it with.
Resultado<Plan> calcular_plan(const Repo& repo, const Servicios& servicios);

// "nuevo" without a record; "actualizar" when the published version is above the recorded
// one, or there is a block or binary to download or a block staged to put in place, or the
// local copy differs; else "aldia".
EstadoInstalacion estado_instalacion(const Plan& plan);
std::string_view texto_estado(EstadoInstalacion estado);

// Sum of `size` over the blocks.
std::uint64_t bytes_de_bloques(const std::vector<const BlockRef*>& bloques);
// What an install would download: the blocks' sizes plus the binaries' `tam` (saturating at
// the largest u64 rather than wrapping).
std::uint64_t bytes_a_bajar(const Plan& plan);

}  // namespace vk
