#include "plataforma/archivos.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

TEST(Archivos, RenombrarReemplazaYBorrar) {
    prueba::CarpetaTemporal dir;
    const Archivos& a = archivos_del_sistema();
    escribir_archivo(dir / "a.part", "nuevo");
    escribir_archivo(dir / "a", "viejo");
    ASSERT_TRUE(a.renombrar(dir / "a.part", dir / "a"));
    EXPECT_EQ(leer_archivo(dir / "a"), "nuevo");
    EXPECT_FALSE(fs::exists(dir / "a.part"));

    auto r = a.renombrar(dir / "falta", dir / "a");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().en_uso);
    EXPECT_EQ(r.error().error.completo(), "No such file or directory (os error 2)");

    ASSERT_TRUE(a.borrar(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(a.borrar(dir / "a"));
}

TEST(Fichero, CrearAnexarLeer) {
    prueba::CarpetaTemporal dir;
    const fs::path ruta = dir / "f.part";
    escribir_archivo(ruta, "contenido anterior");
    {
        auto f = Fichero::abrir(ruta, Fichero::Modo::crear);  // truncates
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->escribir("abc"));
        ASSERT_TRUE(f->sincronizar());
        ASSERT_TRUE(f->cerrar());
    }
    {
        auto f = Fichero::abrir(ruta, Fichero::Modo::anexar);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->escribir("def"));
    }  // closed by the destructor
    EXPECT_EQ(largo_de_archivo(ruta), 6u);
    auto f = Fichero::abrir(ruta, Fichero::Modo::leer);
    ASSERT_TRUE(f);
    char b[4];
    EXPECT_EQ(f->leer(b), 4u);
    EXPECT_EQ(std::string_view(b, 4), "abcd");
    EXPECT_EQ(f->leer(b), 2u);
    EXPECT_EQ(f->leer(b), 0u);

    EXPECT_FALSE(Fichero::abrir(dir / "falta", Fichero::Modo::anexar));
    EXPECT_FALSE(Fichero::abrir(dir / "falta", Fichero::Modo::leer));
    EXPECT_EQ(largo_de_archivo(dir / "falta"), std::nullopt);
    EXPECT_EQ(largo_de_archivo(dir.ruta()), std::nullopt);
}

}  // namespace
}  // namespace vk
