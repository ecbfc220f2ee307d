// `vk-publish binarios`: the loose files of an install (executables, libraries, the hub, the
// icon, configuration) copied to the depot root, with the signed pin list binarios.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "deposito.hpp"

namespace vk::publicar {

struct OpcionesBinarios {
    std::filesystem::path bin;       // the binaries folder; subfolders become keys with "/"
    std::filesystem::path deposito;  // the depot folder
    std::filesystem::path clave;     // the CI's private key (PEM); not read in a dry run
    bool simulacro = false;
};

// Copies every file of `bin` to the depot under its relative path, then writes binarios.json
// ({"pines": {name: BLAKE3}}, names sorted) and binarios.json.firma. Files whose bytes did not
// change are left untouched; binaries that the previous binarios.json pinned and that are gone
// from `bin` are removed after the new manifest is in place. Fails, writing nothing, when a
// name would be refused by the installer.
Resultado<Informe> publicar_binarios(const OpcionesBinarios& opciones);

}  // namespace vk::publicar
