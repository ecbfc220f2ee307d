// The signed binaries manifest: binarios.json and its signature binarios.json.firma at the
// depot's root, written by the publisher and read by the installer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// The manifest's object and its signature's, at the depot's root.
inline constexpr std::string_view kObjetoManifiestoBinarios = "binarios.json";
inline constexpr std::string_view kObjetoFirmaManifiestoBinarios = "binarios.json.firma";

// The signed binaries manifest binarios.json:
//   {"pines": {name: BLAKE3 in lower-case hex}, "version": n, "tamanos": {name: bytes}}
// "version" and "tamanos" are absent in manifests published before they were written.
struct ManifiestoBinarios {
    std::map<std::string, std::string> pines;
    std::optional<std::uint64_t> version = std::nullopt;
    std::map<std::string, std::uint64_t> tamanos = {};  // the exact size of pinned files
};

// Verifies `firma` (binarios.json.firma) over `bytes` with the CI key and reads them strictly.
// Errors: "el manifiesto de binarios no lo firmó el CI", "leer el manifiesto de binarios"
// (each over its cause), "{name}: el pin del manifiesto no es un BLAKE3" (first bad pin in
// name order).
Resultado<ManifiestoBinarios> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma);

}  // namespace vk
