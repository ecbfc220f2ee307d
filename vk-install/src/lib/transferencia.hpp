// The block step of an install: brings the install folder's block store ("blocks") up to the
// published manifest of the plan, several verified downloads at a time, then stores the
// manifest as the folder's local copy and removes the block files it no longer lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "bloques/manifest.hpp"
#include "lib/plan.hpp"
#include "lib/progreso.hpp"
#include "lib/repo.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// In this order:
//   1. when the plan says the block store changed and the blocks are not staged, removes the
//      old store's block files and partial downloads, then the local copy (failing with the
//      system's error before anything is downloaded); staged, the old store stays whole until
//      `confirmar_bloques`;
//   2. reports the phase through `progreso` with the ticker (from `contador` against `total`)
//      until every download has ended;
//   3. downloads the plan's `bloques_preparados` (a check of the complete partial file
//      against the pin, no request unless it fails) and then its `bloques_faltantes` from
//      the handle's data origin with `descargar_con_reintentos`, pinned to each block's hash
//      and sized by it, at most `repo.limite` at once, each next one in list order as soon as
//      one ends; with `escalonar` each verified block stays as its complete partial file and
//      no block file changes. A failed download cancels none of those at work, but after a
//      permanent failure (a file in use that cannot be moved aside, a full disk, a read-only
//      file) no new one starts: the install has failed, and the player hears why within
//      seconds, not after the rest;
//   4. fails with the first failure in the order the downloads ended, under the context
//      "bloque {n}" (n in decimal), leaving the blocks that arrived and no local copy;
//   5. when the cap cut the plan's list, or with `escalonar`, stops: the local copy stays as
//      it was, so the blocks still due are found against it by the next plan;
//   6. writes the plan's manifest bytes as the local copy (the system's error on failure);
//   7. prunes the block store (`podar_bloques`).
// Retry notices go to `progreso.aviso`. `contador` gains the bytes of every block that arrives
// (a staged one already complete counts as it is checked).
Resultado<void> transferir_bloques(const Repo& repo, const Plan& plan,
                                   std::atomic<std::uint64_t>& contador, std::uint64_t total,
                                   Progreso& progreso, const Servicios& servicios,
                                   bool escalonar = false);

// The blocks' part of a staged update's commit, once every block of the plan waits verified
// in its partial file (`transferir_bloques` with `escalonar`), in this order:
//   1. when the block store changed: removes the old store's block files (not the partial
//      files), then the local copy, so that no old block can pass for a new one of its size;
//   2. puts each block's partial file in place with `reemplazar` (a block file in use is moved
//      aside), failing at once with the first error under the context "bloque {n}";
//   3. writes the plan's manifest bytes as the local copy and prunes (`podar_bloques`).
// Stopped anywhere, the next plan finds the blocks put in place by their size (and, against
// the old copy, by their pin) and the others still complete in their partial files.
Resultado<void> confirmar_bloques(const Repo& repo, const Plan& plan, const Servicios& servicios);

// Removes from `carpeta`/blocks every file whose name ends in ".vkb" and is not the file name
// of a block of `manifest` (all of them when it lists none), and every file whose name ends
// in ".part". Names are compared as the file system compares them (`nombre_comparable`:
// exactly on Linux, without regard to ASCII case on Windows, where "00000042.VKB" is the
// file of block 42); every other name, "index.vk" among them, stays. Reports nothing: a
// folder that cannot be listed (a link or junction at "blocks" among them: never pruned
// through), an entry that cannot be read and a file that cannot be removed are left as they
// are.
void podar_bloques(const std::filesystem::path& carpeta, const Manifest& manifest);

// Removes from `carpeta`/blocks every file whose name ends in ".vkb" or, `con_parciales`,
// ".part". A missing folder holds none; a link or junction at "blocks" is refused
// (`error_de_enlace`); otherwise fails with the system's error on the first that stays.
Resultado<void> vaciar_bloques(const std::filesystem::path& carpeta, bool con_parciales = true);

}  // namespace vk
