// `vk-publish repo`: a game folder becomes a block repository — numbered blocks, the manifest
// index.vk that lists the files and blocks, and its signature index.vk.firma.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "deposito.hpp"
#include "lib/error.hpp"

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
};

// Called while the game is read: bytes read so far and bytes in all.
using Progreso = std::function<void(std::uint64_t hechos, std::uint64_t total)>;

// Lays the game's files end to end in byte-wise order of their relative paths, cuts the stream
// into blocks of `tam_bloque` bytes and writes "{prefijo}{seq:08}.vkb" for each, then
// "{prefijo}index.vk" and "{prefijo}index.vk.firma". Memory use does not depend on the size of
// the game. Blocks are written first and the manifest last; an existing manifest is removed
// before any file it may list is replaced, and blocks that it lists and the new one does not
// are removed only after the new manifest is in place. Blocks whose bytes did not change are
// left untouched. Fails, writing nothing, when a path of the game would be refused by the
// installer or a file cannot be read.
Resultado<Informe> publicar_repo(const OpcionesRepo& opciones, const Progreso& progreso = {});

// The prefix is "" or ends with "/", holds no "\" and makes safe object keys.
Resultado<void> validar_prefijo(std::string_view prefijo);

}  // namespace vk::publicar
