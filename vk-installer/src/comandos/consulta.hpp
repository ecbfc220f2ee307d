// The status query: what an install into a folder with a client kind would do, answered
// before anything is installed. It computes the same plan an install would (network requests
// included) but downloads no block or binary and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "lib/plan.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// The reply of `consulta`. On error every number is 0 and `falta_hub` false.
struct Resumen {
    std::string estado;                // "nuevo", "actualizar", "aldia" or "error"
    std::uint64_t version = 0;         // the published block manifest's version
    std::uint64_t bytes = 0;           // blocks' sizes plus binaries' sizes to download
    std::uint64_t binarios = 0;        // binaries to download
    std::uint64_t bloques = 0;         // blocks to download (after the VK_MAX_BLOCKS cap)
    bool falta_hub = false;            // the depot does not publish hub.exe
    std::optional<std::string> error;  // the failure text when `estado` is "error"
    // The room the install needs on the folder's disk (`bytes_a_escribir`, lib/espacio.hpp):
    // what it still writes, with nothing taken off for the files an update replaces only at
    // its commit. The figure `instala` checks the free space against before its first byte.
    std::uint64_t espacio_necesario = 0;

    bool operator==(const Resumen&) const = default;
};

// Builds the repository handle for `dir` and `cliente`, computes the plan and sums it up.
// Never fails: a handle that cannot be built answers with its text as is, a plan that fails
// or whose binaries half was refused with its error in full form.
Resumen consultar(std::string_view dir, std::string_view cliente, const Servicios& servicios);

// The summary of a computed plan for `carpeta`; an error when its binaries half was refused
// (an install would fail with it).
Resumen resumir_plan(const Plan& plan, const std::filesystem::path& carpeta);
// The summary of a failure.
Resumen resumen_de_error(std::string texto);

// {"estado","version","bytes","binarios","bloques","falta_hub","error","espacio_necesario"},
// in that order.
Json a_json(const Resumen& resumen);

}  // namespace vk
