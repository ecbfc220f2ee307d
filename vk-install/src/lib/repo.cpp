/*
 * Builds the repository handle for one call from environment variables. Each origin is looked up
 * through variable_definida, so a blank value counts the same as an unset one. construir_repo
 * checks the client kind, then the depot, then the optional block store, and the kind decides the
 * block prefix and whether a light-client store is required. Errors come back as plain text, short
 * for the depot and full for the store origins. origen_de_datos and ligero_disponible then answer
 * from the handle or the environment.
 */
#include "lib/repo.hpp"

#include <fmt/format.h>

#include "base/texto.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/rutas.hpp"
#include "vk/despliegue.hpp"

namespace vk {
namespace {

// The two sentences are stored 18 blanks apart; the page shows the text as it is.
constexpr std::string_view kSinDepot =
    "no hay origen de descarga configurado: define VK_DEPOT_BASE (o VK_TIGRIS_BASE)."
    "                  "
    "Antes se caia a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.";

}  // namespace

std::optional<TipoCliente> tipo_cliente_de_texto(std::string_view texto) {
    // The text is trimmed before the match, but the comparison is exact, so "HD" and "h d" both
    // give nullopt.
    std::string_view t = recortar_espacios(texto);
    if (t == "hd") return TipoCliente::hd;
    if (t == "d12") return TipoCliente::d12;
    return std::nullopt;
}

std::optional<std::string> variable_definida(const char* nombre) {
    auto valor = leer_variable(nombre);
    // A blank value is treated as unset, so it falls through to the next variable instead of
    // becoming an origin with an empty base.
    if (!valor || es_blanco(*valor)) return std::nullopt;
    return std::move(*valor);
}

Resultado<Origen> origen_depot() {
    auto base = variable_definida("VK_DEPOT_BASE");
    // VK_TIGRIS_BASE is read only when VK_DEPOT_BASE is unset or blank, so VK_DEPOT_BASE wins when
    // both are set.
    if (!base) base = variable_definida("VK_TIGRIS_BASE");
    if (!base) return fallo(std::string(kSinDepot));
    return crear_origen(*base);
}

Resultado<Origen> origen_ligero() {
    auto base = variable_definida("VK_LIGERO_BASE");
    if (!base) {
        return fallo("esta versión no sabe de dónde bajar el cliente ligero ({} sin definir)",
                     "VK_LIGERO_BASE");
    }
    return crear_origen(*base);
}

Resultado<std::optional<Origen>> origen_bloques() {
    auto base = variable_definida("VK_BLOQUES_BASE");
    // An unset store is success with no value; only a value that crear_origen rejects is an error.
    if (!base) return std::optional<Origen>();
    auto origen = crear_origen(*base);
    if (!origen) return fallo(origen.error());
    return std::optional<Origen>(std::move(*origen));
}

std::expected<Repo, std::string> construir_repo(std::string_view dir, std::string_view cliente) {
    // The kind is checked before any variable is read, so an unknown kind is reported even when no
    // depot is configured.
    auto tipo = tipo_cliente_de_texto(cliente);
    if (!tipo) return std::unexpected(fmt::format("cliente desconocido: {}", cliente));

    auto depot = origen_depot();
    if (!depot) return std::unexpected(depot.error().corto());

    Repo repo{
        // UTF-8 like every other path of the program (a plain path would decode it with the
        // ANSI code page on Windows and install "Vörn" into another folder).
        .carpeta = ruta_desde_texto(dir),
        .depot = std::move(*depot),
        .prefijo = "blocks/",
        .almacen = std::nullopt,
        .limite = 4,
        .clave = std::nullopt,
        .manifiesto_binarios = false,
    };

    auto bloques = origen_bloques();
    if (!bloques) return std::unexpected(bloques.error().completo());

    // hd uses the block store when there is one and otherwise reads its data from the depot. d12
    // must have a data store: the block store if set, else the light client's, and with neither it
    // fails.
    switch (*tipo) {
        case TipoCliente::hd:
            if (*bloques) repo.almacen = std::move(**bloques);
            break;
        case TipoCliente::d12:
            if (*bloques) {
                repo.almacen = std::move(**bloques);
            } else {
                auto ligero = origen_ligero();
                if (!ligero) return std::unexpected(ligero.error().completo());
                repo.almacen = std::move(*ligero);
            }
            repo.prefijo = "d12/blocks/";
            break;
    }
    // Both kinds get the same key and use the signed binaries manifest.
    repo.clave = de_hex_32(despliegue::kClaveRepoHex);
    repo.manifiesto_binarios = true;
    return repo;
}

const Origen& origen_de_datos(const Repo& repo) {
    return repo.almacen ? *repo.almacen : repo.depot;
}

bool ligero_disponible() {
    return variable_definida("VK_BLOQUES_BASE").has_value() ||
           variable_definida("VK_LIGERO_BASE").has_value();
}

}  // namespace vk
