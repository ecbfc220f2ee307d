/*
 * Checks that the sample contents are the ones this build's development pins were made from, and
 * that writing the sample twice into one folder succeeds and leaves exactly the listed files with
 * their contents.
 */
#include "muestra.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"
#include "base/confianza.hpp"

namespace vk::publicar {
namespace {

TEST(Muestra, LosPinesDeDesarrolloSonLosDeLaMuestra) {
    // Builds with their own pins would not match the sample, so the pin check applies only to
    // development pins.
    if (!pines_de_desarrollo()) GTEST_SKIP() << "este build fija sus propios pines";
    int con_pin = 0;
    for (std::string_view nombre : kNombresDeMuestra) {
        if (auto pin = pin_fijo(nombre)) {
            EXPECT_EQ(*pin, blake3_hex(contenido_de_muestra(nombre))) << nombre;
            ++con_pin;
        }
    }
    // Only six of the sample names carry a compiled pin; the others are skipped by the loop.
    EXPECT_EQ(con_pin, 6);
}

TEST(Muestra, EscribeLosCatorceConSuContenido) {
    const std::string hub = contenido_de_muestra("hub.exe");
    const std::string linea = "Vorn & Kethe development build: hub.exe\n";
    ASSERT_EQ(hub.size(), linea.size() * 2048);
    EXPECT_EQ(hub.substr(0, linea.size()), linea);
    EXPECT_EQ(hub.substr(hub.size() - linea.size()), linea);

    prueba::CarpetaTemporal tmp;
    ASSERT_TRUE(escribir_muestra(tmp.ruta()));
    ASSERT_TRUE(escribir_muestra(tmp.ruta()));  // again: replaces, does not fail
    for (std::string_view nombre : kNombresDeMuestra) {
        EXPECT_EQ(prueba::leer_archivo(tmp / std::string(nombre)), contenido_de_muestra(nombre))
            << nombre;
    }
    // Nothing else is left behind (no work folder).
    size_t n = 0;
    // Counts every regular file at any depth, so a leftover work folder's files would raise the
    // count above the number of names.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.ruta())) {
        n += e.is_regular_file();
    }
    EXPECT_EQ(n, kNombresDeMuestra.size());
}

}  // namespace
}  // namespace vk::publicar
