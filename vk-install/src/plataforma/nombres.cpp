/*
 * Lower-cases ASCII letters where the file system ignores case; elsewhere returns the name
 * unchanged.
 */
#include "plataforma/nombres.hpp"

namespace vk {

std::string nombre_comparable(std::string_view nombre) {
    std::string salida(nombre);
    if constexpr (!kMayusculasDistinguenNombres) {
        for (char& c : salida) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return salida;
}

}  // namespace vk
