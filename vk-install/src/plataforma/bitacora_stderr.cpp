#include "plataforma/bitacora_stderr.hpp"

#include <string>

#include "plataforma/consola.hpp"

namespace vk {
namespace {

class BitacoraStderr final : public Bitacora {
  public:
    void escribir(std::string_view linea) const override {
        // One write per line keeps concurrent lines whole.
        std::string completa(linea);
        completa.push_back('\n');
        escribir_en_flujo(FlujoEstandar::error, completa);
    }
};

}  // namespace

const Bitacora& bitacora_stderr() {
    static const BitacoraStderr b;
    return b;
}

}  // namespace vk
