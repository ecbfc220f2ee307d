// The binaries half of the plan: which loose files (executables, libraries, the hub, a few
// configuration files) an install must download from the depot, with the BLAKE3 pin each
// download must match, and which of them the depot does not publish.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/registro.hpp"
#include "lib/servicios.hpp"
#include "origen/origen.hpp"

namespace vk {

struct BinarioPorBajar {
    std::string nombre;              // relative name, "/" as separator (setting/wndpos.dat)
    Huella huella;                   // from the HEAD answer; recorded after a good download
    std::optional<std::string> pin;  // expected BLAKE3, 64 lower-case hex; none: unverified
};

struct MitadBinarios {
    std::vector<BinarioPorBajar> binarios_por_bajar;  // in binaries-list order
    std::vector<std::string> no_publicados;           // names without a usable HEAD answer
};

// Lists the depot, reads the signed binaries manifest when the handle asks for it, and checks
// each binary with one HEAD request against the install record. Never fails: what cannot be
// checked is reported as not published.
MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios);

}  // namespace vk
