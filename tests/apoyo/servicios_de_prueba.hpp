// The services bundle for tests: a clock that does not wait (but for the progress ticker), a sink
// that keeps the lines and file operations that can pretend a file is in use.
//
//   ServiciosDePrueba s;
//   auto r = bajar_objeto(origen, "index.vk", s.servicios());
//   EXPECT_EQ(s.bitacora.lineas().size(), 2u);
#pragma once

#include "apoyo/archivos_de_prueba.hpp"
#include "apoyo/bitacora_de_prueba.hpp"
#include "apoyo/reloj_de_prueba.hpp"
#include "plataforma/servicios.hpp"

namespace vk::prueba {

struct ServiciosDePrueba {
    RelojDePrueba reloj{RelojDePrueba::Espera::real};
    BitacoraDePrueba bitacora;
    ArchivosDePrueba archivos;

    Servicios servicios() const { return {reloj, bitacora, archivos}; }
};

}  // namespace vk::prueba
