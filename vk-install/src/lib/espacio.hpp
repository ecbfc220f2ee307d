// Room on the disk, checked before an install writes its first byte: a full disk found
// part-way leaves the player waiting for a failure that was known at the start.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "lib/plan.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// The bytes an install of `plan` into `carpeta` writes: each block and binary to download,
// less what its kept partial file already holds (a pinned one not longer than the object),
// and, when there is any, the local copy of the block manifest. Nothing is taken off for the
// files the install replaces: an update keeps them whole until its commit
// (lib/instalacion.hpp), so at its peak the folder holds both. Saturates at the largest u64
// rather than wrapping.
std::uint64_t bytes_a_escribir(const std::filesystem::path& carpeta, const Plan& plan);

// The bytes of the block files (".vkb") in the block store of `carpeta`: what an update that
// changes the block store frees when it removes the old store first.
std::uint64_t bytes_del_almacen(const std::filesystem::path& carpeta);

// Refuses, before anything is written, when the volume of `carpeta` (or of its nearest
// existing ancestor) has less room than `necesarios` for the current user: "no hay espacio
// suficiente en {carpeta}: hacen falta {n} bytes ({MB}) y quedan {m} bytes libres ({MB})".
// A volume whose free space cannot be told (`Archivos::espacio_libre` nullopt) is never
// refused for it.
Resultado<void> comprobar_espacio(const std::filesystem::path& carpeta, std::uint64_t necesarios,
                                  const Servicios& servicios);

}  // namespace vk
