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

    friend bool operator==(const ManifiestoBinarios&, const ManifiestoBinarios&) = default;
};

// Verifies `firma` (binarios.json.firma) over `bytes` with the CI key, then reads them as
// leer_manifiesto_binarios_sin_firma does. Errors: "el manifiesto de binarios no lo firmó el
// CI" over its cause, or the reading's.
Resultado<ManifiestoBinarios> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma);

// Reads binarios.json strictly and checks every pin, trusting the bytes as they are: for the
// publisher's own copy in its depot folder. Errors: "leer el manifiesto de binarios" over the
// reader's, "{name}: el pin del manifiesto no es un BLAKE3" (first bad pin in name order).
Resultado<ManifiestoBinarios> leer_manifiesto_binarios_sin_firma(std::string_view bytes);

// binarios.json's text as the publisher writes it: {"pines": {...}}, every member on a line of
// its own with two blanks of indentation per level, names sorted byte-wise, and a final line
// break. The same pins always give the same bytes. Fails, with "no se pudo escribir
// binarios.json" over the reason, when a text is not UTF-8.
Resultado<std::string> escribir_manifiesto_binarios(const ManifiestoBinarios& manifiesto);

}  // namespace vk
