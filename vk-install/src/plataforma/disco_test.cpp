#include "plataforma/disco.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;

TEST(Disco, ExisteCuandoLosMetadatosSeLeen) {
    CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "hub.exe", "x");
    std::filesystem::create_symlink(tmp / "hub.exe", tmp / "enlace");
    std::filesystem::create_symlink(tmp / "no-existe", tmp / "roto");
    EXPECT_TRUE(existe(tmp.ruta()));
    EXPECT_TRUE(existe(tmp / "hub.exe"));
    EXPECT_TRUE(existe(tmp / "enlace"));
    EXPECT_FALSE(existe(tmp / "roto"));
    EXPECT_FALSE(existe(tmp / "no-existe"));
    EXPECT_FALSE(existe(tmp / "hub.exe" / "dentro"));
    EXPECT_FALSE(existe(""));
}

TEST(Disco, EspacioDisponibleEsElDelUsuarioSinPrivilegios) {
    CarpetaTemporal tmp;
    struct statvfs datos {};
    ASSERT_EQ(::statvfs(tmp.ruta().c_str(), &datos), 0);
    const std::uint64_t esperado = std::uint64_t{datos.f_bavail} * datos.f_frsize;
    auto libre = espacio_disponible(tmp.ruta());
    ASSERT_TRUE(libre.has_value());
    // Other programs write to the same volume meanwhile: allow a little drift.
    const std::uint64_t margen = 64u << 20;
    EXPECT_LE(*libre, esperado + margen);
    EXPECT_GE(*libre + margen, esperado);
    EXPECT_FALSE(espacio_disponible(tmp / "no-existe").has_value());
}

}  // namespace
}  // namespace vk
