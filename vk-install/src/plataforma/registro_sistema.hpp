// The Windows registry, read only: where the system says which programs to use (the browser
// that shows the installer's page). Elsewhere there is no registry and every value is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk {

enum class RamaRegistro { maquina, usuario, clases };  // HKLM, HKCU, HKCR

// The text value `valor` (empty: the key's default value) of the key `clave` under `rama`,
// with references to environment variables expanded. nullopt when the key or the value is
// absent, is not text, is longer than 32 KiB, or cannot be read.
std::optional<std::string> leer_registro(RamaRegistro rama, std::string_view clave,
                                         std::string_view valor);

}  // namespace vk
