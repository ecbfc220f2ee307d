// The page compiled into the program: a read-only map from key ("/index.html",
// "/img/medallon.png", ...) to one brotli stream per file, with the Content Security Policy
// hashes of its scripts. Built from ui/ by tools/empaquetar_ui.cpp; immutable for the life of
// the process.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

struct EntradaPaquete {
    std::string_view clave;   // "/" followed by the path under ui/
    std::string_view brotli;  // one complete brotli stream
    std::size_t tamano;       // size of the decompressed file
    // "'sha256-<Base64>'" of the decompressed file for a script (".js"), else empty.
    std::string_view hash_script;
    // Hashes of the inline scripts of an HTML page, in the same form.
    std::span<const std::string_view> hashes_en_linea;
};

struct Paquete {
    std::span<const EntradaPaquete> entradas;
    // One source expression per script entry, in entry order.
    std::span<const std::string_view> hashes_scripts;

    // The entry with exactly this key, or nullptr.
    const EntradaPaquete* buscar(std::string_view clave) const;
};

// The page of the installer (ui/ at build time).
const Paquete& paquete_de_la_pagina();

// The decompressed file. Fails only on a damaged stream or a size that differs from the
// recorded one.
Resultado<std::string> descomprimir(const EntradaPaquete& entrada);

}  // namespace vk
