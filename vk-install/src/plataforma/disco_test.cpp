/*
 * Tests the disk helpers against real temporary folders: `existe` must report a path only when its
 * metadata can be read, following links, and `espacio_disponible` must agree with
 * std::filesystem::space within a drift margin and give nothing for a missing path.
 */
#include "plataforma/disco.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"

namespace vk {
namespace {

using prueba::CarpetaTemporal;

TEST(Disco, ExisteCuandoLosMetadatosSeLeen) {
    CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "hub.exe", "x");
    EXPECT_TRUE(existe(tmp.ruta()));
    EXPECT_TRUE(existe(tmp / "hub.exe"));
    EXPECT_FALSE(existe(tmp / "no-existe"));
    // A path under a regular file cannot exist, so a file treated as a folder reads as absent.
    EXPECT_FALSE(existe(tmp / "hub.exe" / "dentro"));
    EXPECT_FALSE(existe(""));

    std::error_code ec;
    std::filesystem::create_symlink(tmp / "hub.exe", tmp / "enlace", ec);
    // A link to a missing target: the name is there, but `existe` follows links and must report it
    // absent.
    if (!ec) std::filesystem::create_symlink(tmp / "no-existe", tmp / "roto", ec);
    if (ec) GTEST_SKIP() << "sin enlaces simbólicos aquí (Windows los da con un privilegio)";
    EXPECT_TRUE(existe(tmp / "enlace"));
    EXPECT_FALSE(existe(tmp / "roto"));
}

TEST(Disco, EspacioDisponibleEsElDelUsuarioSinPrivilegios) {
    CarpetaTemporal tmp;
    // The standard library's measure: f_bavail (POSIX) or the caller's quota (Windows).
    const std::uint64_t esperado = std::filesystem::space(tmp.ruta()).available;
    auto libre = espacio_disponible(tmp.ruta());
    ASSERT_TRUE(libre.has_value());
    // Other programs write to the same volume meanwhile: allow a little drift.
    const std::uint64_t margen = 64u << 20;
    // Both bounds add the margin rather than subtract it, so no unsigned value can wrap below
    // zero.
    EXPECT_LE(*libre, esperado + margen);
    EXPECT_GE(*libre + margen, esperado);
    EXPECT_FALSE(espacio_disponible(tmp / "no-existe").has_value());
}

}  // namespace
}  // namespace vk
