// The path rules of the block manifest: no file of the game data may point outside the install
// folder.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "bloques/manifest.hpp"

namespace vk {

// Checks every `path` in manifest order; the first path that breaks a rule fails the whole
// manifest with "manifest inseguro" and, as its cause, the rule's message (the path quoted as
// citar() does):
//   "ruta vacía en el manifest",
//   "ruta absoluta/UNC no permitida en el manifest: {}"         (leading "/" or "\"),
//   "ruta con letra de unidad no permitida en el manifest: {}"  (ASCII letter then ":"),
//   "componente '..' no permitido en el manifest: {}"           (a segment, split on "/" and
//                                                                "\", that is exactly "..").
// "." segments, empty segments and ":" elsewhere are allowed.
Resultado<void> validar_rutas_manifest(const std::vector<FileEntry>& files);

}  // namespace vk
