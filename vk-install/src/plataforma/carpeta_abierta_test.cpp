#include "plataforma/carpeta_abierta.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/errores_del_sistema.hpp"
#include "plataforma/archivos.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

TEST(CarpetaAbierta, SoloFicherosNormalesPorSuNombre) {
    prueba::CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "b" / "00000001.vkb", std::string(1234, 'x'));
    prueba::escribir_archivo(tmp / "b" / "vacio", "");
    prueba::escribir_archivo(tmp / "b" / "sub" / "dentro", "abc");
    std::error_code ec;
    fs::create_symlink("00000001.vkb", tmp / "b" / "enlace", ec);
    if (!ec) fs::create_symlink("no-existe", tmp / "b" / "roto", ec);
    const bool con_enlaces = !ec;  // Windows makes links only with a privilege

    const CarpetaAbierta t(tmp / "b");
    EXPECT_EQ(t.tam("00000001.vkb"), 1234u);
    EXPECT_EQ(t.tam("vacio"), 0u);
    if (con_enlaces) {
        EXPECT_EQ(t.tam("enlace"), 1234u);  // links are followed
        EXPECT_EQ(t.tam("roto"), std::nullopt);
    }
    EXPECT_EQ(t.tam("00000002.vkb"), std::nullopt);
    EXPECT_EQ(t.tam("sub"), std::nullopt);         // a folder is not a file
    EXPECT_EQ(t.tam("sub/dentro"), std::nullopt);  // bare names only
    EXPECT_EQ(t.tam(""), std::nullopt);

    // A file that grows is seen at its new size: nothing is cached.
    prueba::escribir_archivo(tmp / "b" / "00000001.vkb", std::string(2000, 'x'));
    EXPECT_EQ(t.tam("00000001.vkb"), 2000u);

    const CarpetaAbierta sin_carpeta(tmp / "no-existe");
    EXPECT_EQ(sin_carpeta.tam("00000001.vkb"), std::nullopt);
    const CarpetaAbierta fichero(tmp / "b" / "vacio");
    EXPECT_EQ(fichero.tam("x"), std::nullopt);
    if (!con_enlaces) GTEST_SKIP() << "sin enlaces simbólicos aquí: los enlaces no se probaron";
}

TEST(CarpetaAbierta, MetadatosDicenQueHayEnCadaNombre) {
    prueba::CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "b" / "00000001.vkb", std::string(1234, 'x'));
    prueba::escribir_archivo(tmp / "b" / "sub" / "dentro", "abc");
    using Clase = Metadatos::Clase;
    const CarpetaAbierta t(tmp / "b");
    const Metadatos normal = t.metadatos("00000001.vkb");
    EXPECT_EQ(normal.clase, Clase::normal);
    EXPECT_EQ(normal.tam, 1234u);
    EXPECT_EQ(t.metadatos("00000002.vkb").clase, Clase::falta);
    EXPECT_EQ(t.metadatos("sub").clase, Clase::otro);
    for (std::string_view nombre : {"", "sub/dentro"}) {
        const Metadatos m = t.metadatos(nombre);
        EXPECT_EQ(m.clase, Clase::error) << nombre;
        EXPECT_EQ(m.error, std::errc::invalid_argument) << nombre;
    }
    // A missing folder holds nothing; a file in its place neither.
    EXPECT_EQ(CarpetaAbierta(tmp / "no-existe").metadatos("x").clase, Clase::falta);
    EXPECT_EQ(CarpetaAbierta(tmp / "b" / "00000001.vkb").metadatos("x").clase, Clase::falta);
}

#ifndef _WIN32
// A folder that cannot be opened (here: no descriptor is left for it) has its files queried by
// their whole path, with the same answers.
TEST(CarpetaAbierta, UnaCarpetaQueNoSeAbreSeConsultaPorRuta) {
    prueba::CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "b" / "00000001.vkb", std::string(1234, 'x'));
    rlimit antes{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
    const int libre = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(libre, 0);
    ::close(libre);
    rlimit ninguno_mas = antes;
    ninguno_mas.rlim_cur = static_cast<rlim_t>(libre);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ninguno_mas), 0);
    const CarpetaAbierta t(tmp / "b");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &antes), 0);
    EXPECT_EQ(t.descriptor(), -1);
    EXPECT_EQ(t.tam("00000001.vkb"), 1234u);
    EXPECT_EQ(t.metadatos("00000002.vkb").clase, Metadatos::Clase::falta);
    auto f = Fichero::abrir(t, "00000001.vkb");
    ASSERT_TRUE(f);
    char b[2000];
    EXPECT_EQ(f->leer(b), 1234u);
    EXPECT_FALSE(Fichero::abrir(t, "00000002.vkb"));
}
#endif

// Files open by their bare name, for reading; a missing one fails as missing, and a name that
// could reach another folder is refused before the system sees it.
TEST(CarpetaAbierta, AbreSusFicherosPorNombre) {
    prueba::CarpetaTemporal tmp;
    prueba::escribir_archivo(tmp / "b" / "00000001.vkb", "abc");
    prueba::escribir_archivo(tmp / "fuera", "de otro");
    for (const fs::path& carpeta : {tmp / "b", tmp / "no-existe"}) {
        SCOPED_TRACE(carpeta.string());
        const CarpetaAbierta t(carpeta);
        auto falta = Fichero::abrir(t, "00000002.vkb");
        ASSERT_FALSE(falta);
        EXPECT_TRUE(prueba::es_no_existe(falta.error().completo())) << falta.error().completo();
        for (std::string_view nombre : {"", "../fuera", "/fuera", "a\\..\\..\\fuera"}) {
#ifndef _WIN32
            if (nombre.starts_with("a\\")) continue;  // an ordinary name here
#endif
            auto f = Fichero::abrir(t, nombre);
            ASSERT_FALSE(f) << nombre;
            EXPECT_NE(f.error().completo().find(
                          std::make_error_code(std::errc::invalid_argument).message()),
                      std::string::npos)
                << f.error().completo();
        }
    }
    auto f = Fichero::abrir(CarpetaAbierta(tmp / "b"), "00000001.vkb");
    ASSERT_TRUE(f);
    char b[8];
    EXPECT_EQ(f->leer(b), 3u);
    EXPECT_EQ(std::string_view(b, 3), "abc");
    EXPECT_EQ(f->leer(b), 0u);
}

}  // namespace
}  // namespace vk
