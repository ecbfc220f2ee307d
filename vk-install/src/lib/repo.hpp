// The repository handle of one command call: which origins serve what, read from the
// environment at the moment of use:
//   VK_DEPOT_BASE, else VK_TIGRIS_BASE   the depot: binaries, their manifest, game data
//   VK_BLOQUES_BASE                      optional block store for the game data
//   VK_LIGERO_BASE                       the light client's store
// A variable counts as set when present, valid Unicode and not blank; its value is then used
// untrimmed, only trailing "/" removed.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/firma.hpp"
#include "origen/origen.hpp"

namespace vk {

enum class TipoCliente { hd, d12 };

// "hd" or "d12" after trimming white space at both ends; exact and case-sensitive.
std::optional<TipoCliente> tipo_cliente_de_texto(std::string_view texto);

// The value of `nombre` when the variable counts as set, else nullopt.
std::optional<std::string> variable_definida(const char* nombre);

// VK_DEPOT_BASE, else VK_TIGRIS_BASE; neither set: "no hay origen de descarga configurado: ...".
Resultado<Origen> origen_depot();
// VK_LIGERO_BASE; not set: "esta versión no sabe de dónde bajar el cliente ligero (...)".
Resultado<Origen> origen_ligero();
// VK_BLOQUES_BASE when set; an error only when its client cannot be made.
Resultado<std::optional<Origen>> origen_bloques();

// The repository handle of one `consulta` or `instala` call.
struct Repo {
    std::filesystem::path carpeta;      // install folder, as given
    Origen depot;                       // binaries and their manifest, always
    std::string prefijo;                // "blocks/" or "d12/blocks/"
    std::optional<Origen> almacen;      // game data; the depot when absent
    std::size_t limite = 4;             // block transfers at once
    std::optional<ClavePublica> clave;  // verifies the block manifest
    bool manifiesto_binarios = false;   // use the signed binaries manifest
};

// Builds the handle for the install folder `dir` and the client kind `cliente`. Errors are
// the texts the page shows: "cliente desconocido: {cliente as sent}", the depot's message
// (short form), or the block-store / light-client error (full form).
std::expected<Repo, std::string> construir_repo(std::string_view dir, std::string_view cliente);

// Where the game data comes from: the block store when there is one, else the depot.
const Origen& origen_de_datos(const Repo& repo);

// True when the light client can be offered: VK_BLOQUES_BASE or VK_LIGERO_BASE set.
bool ligero_disponible();

}  // namespace vk
