// Ed25519 signature check of the two signed manifests (RFC 8032, canonical S, no extra
// small-order rejections).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

using ClavePublica = std::array<std::uint8_t, 32>;

// A signed object's detached signature is the object beside it whose key is the signed one's
// followed by ".firma" (blocks/index.vk.firma, binarios.json.firma).
inline constexpr std::string_view kSufijoFirma = ".firma";
std::string key_firma(std::string_view key);

// Checks `firma` (the raw 64-byte body of the signature object) over `mensaje` (the exact
// bytes of the manifest). Errors, in the order checked:
//   "clave pública de firma inválida" (cause: why the key is not a curve point),
//   "la firma mide {} bytes y debe medir 64",
//   "la FIRMA NO CORRESPONDE: el fichero no es el que publicamos".
Resultado<void> verificar_firma(const ClavePublica& clave, std::string_view mensaje,
                                std::string_view firma);

}  // namespace vk
