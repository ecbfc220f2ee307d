// The signed binaries manifest: binarios.json and its signature binarios.json.firma at the
// depot's root, written by the publisher and read by the installer.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/firma.hpp"

namespace vk {

// The manifest's object and its signature's, at the depot's root.
inline constexpr std::string_view kObjetoManifiestoBinarios = "binarios.json";
inline constexpr std::string_view kObjetoFirmaManifiestoBinarios = "binarios.json.firma";
static_assert(kObjetoFirmaManifiestoBinarios.starts_with(kObjetoManifiestoBinarios) &&
              kObjetoFirmaManifiestoBinarios.ends_with(kSufijoFirma) &&
              kObjetoFirmaManifiestoBinarios.size() ==
                  kObjetoManifiestoBinarios.size() + kSufijoFirma.size());

// The signed binaries manifest binarios.json: {"pines": {name: BLAKE3 in lower-case hex}}.
struct ManifiestoBinarios {
    std::map<std::string, std::string> pines;
};

// Verifies `firma` (binarios.json.firma) over `bytes` with the CI key and reads them strictly.
// Errors: "el manifiesto de binarios no lo firmó el CI", "leer el manifiesto de binarios"
// (each over its cause), "{name}: el pin del manifiesto no es un BLAKE3" (first bad pin in
// name order).
Resultado<ManifiestoBinarios> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma);

}  // namespace vk
