// Ed25519 signing for tests: a fresh key pair, or one of the build's development keys
// (VK_KEYS_DIR/<rol>.pem, the keys whose public halves are compiled in).
//
//   FirmanteDePrueba f;                          // new pair
//   srv.poner("blocks/index.vk.firma", f.firmar(manifest));
//   repo.clave = f.publica();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/firma.hpp"

namespace vk::prueba {

class FirmanteDePrueba {
  public:
    FirmanteDePrueba();
    ~FirmanteDePrueba();
    FirmanteDePrueba(FirmanteDePrueba&&) noexcept;
    FirmanteDePrueba& operator=(FirmanteDePrueba&&) noexcept;

    // The build's development key of role `rol` ("repo" or "ci"); nullopt when VK_KEYS_DIR is
    // not set or the key cannot be read.
    static std::optional<FirmanteDePrueba> de_la_compilacion(std::string_view rol);

    ClavePublica publica() const;
    // The raw 64-byte signature of `mensaje`.
    std::string firmar(std::string_view mensaje) const;

  private:
    struct Clave;
    explicit FirmanteDePrueba(std::unique_ptr<Clave> clave);
    std::unique_ptr<Clave> clave_;
};

}  // namespace vk::prueba
