// The window shell's entry point when it is built as a module of its own (the program's
// vk-installer-ventana module). The program loads it only to open the window; the rest of the
// program (commands, page bundle, core) the module takes from the program itself.
#include "ventana/entrada.hpp"

#include "ventana/ventana.hpp"

extern "C" __attribute__((visibility("default"))) vk::Resultado<void> vk_ejecutar_ventana(
    const vk::ContextoAplicacion& contexto) {
    return vk::ejecutar_ventana(contexto);
}
