/*
 * Where no program list exists, one is reported absent and both entry operations succeed without
 * touching anything.
 */
#include "plataforma/programas_instalados.hpp"

namespace vk {

bool hay_lista_de_programas() {
    return false;
}

Resultado<void> anotar_programa(std::string_view, const ProgramaInstalado&) {
    return {};
}

Resultado<void> quitar_programa(std::string_view) {
    return {};
}

}  // namespace vk
