// `vk-publish binarios`: the loose files of an install (executables, libraries, the hub, the
// icon, configuration) copied to the depot root, with the signed pin list binarios.json.
#pragma once

#include <cstdint>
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
    // The manifest's version; without one, the depot's when nothing changed, else the next.
    std::optional<std::uint64_t> version = std::nullopt;
};

// Copies every file of `bin` to the depot under its relative path, then writes binarios.json
// ({"pines": {name: BLAKE3}, "tamanos": {name: bytes}, "version": n}, names sorted) and
// binarios.json.firma. Refuses, before anything is written, a version below the one of the
// binarios.json in the depot, and that same version with other content. Files whose bytes did not
// change are left untouched; binaries that the previous binarios.json pinned and that are gone
// from `bin` are removed after the new manifest is in place. Fails, writing nothing, when a
// name would be refused by the installer.
Resultado<Informe> publicar_binarios(const OpcionesBinarios& opciones);

}  // namespace vk::publicar
