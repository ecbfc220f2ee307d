/*
 * Supplies a debug log that forwards each line to standard error only while VK_DEPURAR holds a
 * non-blank value. The variable is read per line, not once.
 */
#include "frente/depuracion.hpp"

#include "base/texto.hpp"
#include "plataforma/bitacora_stderr.hpp"
#include "plataforma/entorno.hpp"

namespace vk {
namespace {

class BitacoraDeDepuracion final : public Bitacora {
  public:
    void escribir(std::string_view linea) const override {
        auto valor = leer_variable("VK_DEPURAR");
        if (valor && !es_blanco(*valor)) bitacora_stderr().escribir(linea);
    }
};

}  // namespace

const Bitacora& bitacora_de_depuracion() {
    // One shared instance for every caller.
    static const BitacoraDeDepuracion bitacora;
    return bitacora;
}

}  // namespace vk
