// Verify and repair: checks an install folder's block files and binaries by content against
// what is published now, and brings back exactly what is missing or wrong through the same
// verified downloads as an install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "lib/comprobacion.hpp"
#include "lib/progreso.hpp"
#include "lib/repo.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

struct ArchivoDanado {
    std::string archivo;  // relative to the install folder, "/" as separator
    EstadoArchivo estado = EstadoArchivo::falta;  // never `bien`
    std::string detalle;                          // for `ilegible`: why
};

struct InformeVerificacion {
    std::uint64_t version = 0;               // the published manifest's version
    std::uint64_t bloques = 0;               // block files checked by content
    std::uint64_t binarios = 0;              // binaries checked (by pin; without one, by size)
    std::uint64_t bytes = 0;                 // bytes hashed
    std::vector<ArchivoDanado> danados;      // binaries first (list order), then blocks
    std::vector<std::string> reparados;      // what the repair brought back, same order
    std::uint64_t bajado = 0;                // bytes the repair downloaded
    std::vector<std::string> no_publicados;  // binaries the depot does not publish
    std::optional<std::string> pin_hub;      // what hub.exe must hold (signed, else built in)
    bool todo_bien() const { return danados.empty(); }
};

// In this order:
//   1. fetches and verifies the published block manifest as the plan does, checks it
//      against the install record (lib/versiones.hpp), and computes the binaries half (every
//      published binary, its size and pin); a failure of either, or the half's refusal, is
//      returned with nothing on disk touched;
//   2. checks every block file of the manifest against its hash and size, and every binary
//      with a pin against it (a binary without one: its size and fingerprint, as the plan
//      does), reporting "verificar" events of bytes hashed over bytes to hash;
//   3. removes what earlier runs left (`quitar_restos`: ".old" copies, stale partials);
//   4. when something is wrong (within the VK_MAX_BLOCKS cap for blocks), the local manifest
//      copy differs from the published one or is missing, runs the install pipeline on
//      exactly those files (its error in full); otherwise downloads nothing;
//   5. records what the record keeps of the published manifests (the block manifest only
//      when no damaged block was left out by the cap) and the fingerprints of the binaries
//      found good, when the install record does not hold them already.
Resultado<InformeVerificacion> verificar(const Repo& repo, Progreso& progreso,
                                         const Servicios& servicios);

// "falta", "distinto", "ilegible" ("bien" for completeness).
std::string_view texto_estado_archivo(EstadoArchivo estado);

}  // namespace vk
