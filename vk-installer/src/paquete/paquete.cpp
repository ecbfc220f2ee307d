#include "paquete/paquete.hpp"

#include <brotli/decode.h>

namespace vk {

const EntradaPaquete* Paquete::buscar(std::string_view clave) const {
    for (const EntradaPaquete& e : entradas) {
        if (e.clave == clave) return &e;
    }
    return nullptr;
}

Resultado<std::string> descomprimir(const EntradaPaquete& entrada) {
    // One byte more than recorded tells a stream that is too long from an exact fit.
    std::string salida(entrada.tamano + 1, '\0');
    size_t largo = salida.size();
    auto r = BrotliDecoderDecompress(entrada.brotli.size(),
                                     reinterpret_cast<const uint8_t*>(entrada.brotli.data()),
                                     &largo, reinterpret_cast<uint8_t*>(salida.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || largo != entrada.tamano) {
        return fallo("{}: el paquete de la página está dañado", entrada.clave);
    }
    salida.resize(largo);
    return salida;
}

}  // namespace vk
