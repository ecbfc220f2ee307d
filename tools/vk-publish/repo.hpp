// `vk-publish repo`: a game folder becomes a block repository — numbered blocks, the manifest
// index.vk that lists the files and blocks, and its signature index.vk.firma.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "deposito.hpp"

namespace vk::publicar {

inline constexpr std::uint64_t kTamBloquePorDefecto = 4 * 1024 * 1024;

struct OpcionesRepo {
    std::filesystem::path juego;     // the game folder
    std::filesystem::path deposito;  // the depot folder (the root of the object store)
    std::string prefijo = "blocks/";
    std::uint64_t version = 0;
    std::optional<std::string> almacen;
    std::uint64_t tam_bloque = kTamBloquePorDefecto;
    std::filesystem::path clave;  // the repository's private key (PEM); not read in a dry run
    bool simulacro = false;       // compare with the depot, write nothing
    bool reempaquetar = false;    // lay every file out afresh, ignoring the previous places
};

// Called while the game is read: bytes read so far and bytes in all.
using Progreso = std::function<void(std::uint64_t hechos, std::uint64_t total)>;

// Lays the game's files out in one stream (disposicion.hpp: in the places of the manifest
// already in the depot when there is one with the same block size, else end to end in
// byte-wise order of their relative paths), cuts it into blocks of `tam_bloque` bytes and
// writes "{prefijo}{seq:08}.vkb" for each block whose bytes changed, then "{prefijo}index.vk"
// and "{prefijo}index.vk.firma". Every file is read once for its digest, and the files that lie
// in changed blocks once more to build them; memory use does not depend on the size of the
// game. Changed blocks are written to work files first and put in place only when all are
// complete; an existing manifest is removed before any file it lists is replaced; the manifest
// goes in last, and blocks that the old one lists and the new one does not are removed only
// after that. Blocks whose bytes did not change are left untouched. Fails, leaving the depot as
// it was, when a path of the game would be refused by the installer, a file cannot be read or
// the game changes while it is read.
Resultado<Informe> publicar_repo(const OpcionesRepo& opciones, const Progreso& progreso = {});

// The prefix is "" or ends with "/", holds no "\" and makes safe object keys.
Resultado<void> validar_prefijo(std::string_view prefijo);

}  // namespace vk::publicar
