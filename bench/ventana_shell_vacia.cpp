// The installer's own window shell showing a blank page from a bundle: what the shell adds
// over the blank WebKitGTK window, without the weight of the real page.
#include <fmt/format.h>

#include "frente/contexto.hpp"
#include "ventana/ventana.hpp"

namespace vk {
const Paquete& paquete_vacio();
}

int main() {
    vk::ContextoAplicacion contexto;
    contexto.paquete = &vk::paquete_vacio();
    contexto.comandos = vk::tabla_de_comandos();
    if (auto r = vk::ejecutar_ventana(contexto); !r) {
        fmt::print(stderr, "arrancar la ventana del instalador: {:#}\n", r.error());
        return 1;
    }
    return 0;
}
