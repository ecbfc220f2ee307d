#include "plataforma/archivos.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <future>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/errores_del_sistema.hpp"
#include "plataforma/carpeta_abierta.hpp"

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
    EXPECT_TRUE(prueba::es_no_existe(r.error().error.completo()));

    ASSERT_TRUE(a.borrar(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(a.borrar(dir / "a"));
}

// Asking whether a file or a link could be removed leaves it where it is; a missing one is
// refused as missing, not as in use.
TEST(Archivos, ProbarQuitarNoQuitaNada) {
    prueba::CarpetaTemporal dir;
    const Archivos& a = archivos_del_sistema();
    escribir_archivo(dir / "f", "contenido");
    ASSERT_TRUE(a.probar_quitar(dir / "f"));
    EXPECT_EQ(leer_archivo(dir / "f"), "contenido");
    std::error_code ec;
    fs::create_symlink(dir / "f", dir / "enlace", ec);
    if (!ec) {
        ASSERT_TRUE(a.probar_quitar(dir / "enlace"));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "enlace")));
    }
    auto falta = a.probar_quitar(dir / "falta");
    ASSERT_FALSE(falta);
    EXPECT_FALSE(falta.error().en_uso);
    EXPECT_TRUE(prueba::es_no_existe(falta.error().error.completo()));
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

// What a player or an attacker may leave at a file's name inside the install folder: a link
// to a file outside it, a link to a device, a FIFO, a folder. Nothing is written or truncated
// through a link (a file being made anew replaces it), nothing waits on a FIFO, and only a
// regular file is read.
TEST(Fichero, NuncaAtraviesaUnEnlaceNiEsperaAUnaFifo) {
    prueba::CarpetaTemporal dir;
    prueba::CarpetaTemporal fuera;
    const fs::path victima = fuera / "victima";
    enum class Cosa { enlace, enlace_a_cero, fifo, carpeta };
#ifdef _WIN32
    const auto cosas = {Cosa::enlace, Cosa::carpeta};
#else
    const auto cosas = {Cosa::enlace, Cosa::enlace_a_cero, Cosa::fifo, Cosa::carpeta};
#endif
    bool sin_enlaces = false;
    for (Cosa cosa : cosas) {
        escribir_archivo(victima, "de otro");
        const fs::path ruta = dir / "registro";
        fs::remove_all(ruta);
        std::error_code ec;
        switch (cosa) {
            case Cosa::enlace:
                fs::create_symlink(victima, ruta, ec);
                break;
            case Cosa::enlace_a_cero:
                fs::create_symlink("/dev/zero", ruta, ec);
                break;
            case Cosa::fifo:
#ifndef _WIN32
                ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0);
#endif
                break;
            case Cosa::carpeta:
                fs::create_directory(ruta);
                break;
        }
        if (ec) {
            sin_enlaces = true;  // Windows grants links only with a privilege
            continue;
        }
        const int caso = static_cast<int>(cosa);
        // Each call on its own thread: a FIFO that made it wait would fail the test, not hang it.
        auto leido =
            std::async(std::launch::async, [&] { return leer_archivo_entero(ruta, 1 << 20); });
        ASSERT_EQ(leido.wait_for(std::chrono::seconds(10)), std::future_status::ready) << caso;
        EXPECT_EQ(leido.get(), std::nullopt) << caso;
        auto anexar = std::async(std::launch::async,
                                 [&] { return Fichero::abrir(ruta, Fichero::Modo::anexar); });
        ASSERT_EQ(anexar.wait_for(std::chrono::seconds(10)), std::future_status::ready) << caso;
        EXPECT_FALSE(anexar.get()) << caso;
        auto por_nombre = std::async(std::launch::async, [&] {
            return Fichero::abrir(CarpetaAbierta(dir.ruta()), "registro");
        });
        ASSERT_EQ(por_nombre.wait_for(std::chrono::seconds(10)), std::future_status::ready) << caso;
        EXPECT_FALSE(por_nombre.get()) << caso;
        EXPECT_EQ(largo_de_archivo(ruta), std::nullopt) << caso;

        auto escrito = std::async(std::launch::async,
                                  [&] { return escribir_archivo_entero(ruta, "nuestro"); });
        ASSERT_EQ(escrito.wait_for(std::chrono::seconds(10)), std::future_status::ready) << caso;
        const auto r = escrito.get();
        EXPECT_EQ(leer_archivo(victima), "de otro") << caso;
        if (cosa == Cosa::enlace || cosa == Cosa::enlace_a_cero) {
            // The link is replaced by a file of our own.
            ASSERT_TRUE(r) << caso;
            EXPECT_FALSE(fs::is_symlink(ruta)) << caso;
            EXPECT_EQ(leer_archivo(ruta), "nuestro") << caso;
        } else {
            ASSERT_FALSE(r) << caso;
            EXPECT_TRUE(r.error().permanente()) << caso << ": " << r.error().completo();
        }
    }
#ifdef _WIN32
    GTEST_SKIP() << "en Windows solo la carpeta" << (sin_enlaces ? "" : " y el enlace")
                 << ": no hay FIFO ni /dev/zero"
                 << (sin_enlaces ? ", y los enlaces piden un privilegio" : "");
#else
    EXPECT_FALSE(sin_enlaces);
#endif
}

// A link higher up the path (the player moved a whole folder to another disk) is followed.
TEST(Fichero, SigueLosEnlacesDeLasCarpetas) {
    prueba::CarpetaTemporal dir;
    prueba::CarpetaTemporal otro_disco;
    std::error_code ec;
    fs::create_directory_symlink(otro_disco.ruta(), dir / "blocks", ec);
    if (ec) GTEST_SKIP() << "sin enlaces simbólicos aquí (Windows los da con un privilegio)";
    ASSERT_TRUE(escribir_archivo_entero(dir / "blocks" / "index.vk", "copia"));
    EXPECT_EQ(leer_archivo(otro_disco / "index.vk"), "copia");
    EXPECT_EQ(leer_archivo_entero(dir / "blocks" / "index.vk", 100), "copia");
    EXPECT_EQ(largo_de_archivo(dir / "blocks" / "index.vk"), 5u);
}

// A file above the cap is not read, however large: only the first bytes past the cap are.
TEST(Fichero, LeerEnteroHastaElTope) {
    prueba::CarpetaTemporal dir;
    const struct {
        std::size_t largo, tope;
        bool leido;
    } casos[] = {{0, 0, true},
                 {10, 10, true},
                 {11, 10, false},
                 {200'000, 199'999, false},
                 {200'000, 200'000, true}};
    for (const auto& c : casos) {
        escribir_archivo(dir / "f", std::string(c.largo, 'x'));
        const auto r = leer_archivo_entero(dir / "f", c.tope);
        EXPECT_EQ(r.has_value(), c.leido) << c.largo << " / " << c.tope;
        if (r) {
            EXPECT_EQ(r->size(), c.largo);
        }
    }
}

#ifdef _WIN32
bool bajo_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void atributos(const fs::path& ruta, DWORD a) {
    ASSERT_TRUE(::SetFileAttributesW(ruta.c_str(), a));
}

// What a player's folder may hold that Windows refuses to write: a read-only file gets its own
// permanent message (the same every time, so no retry), never the advice about the game. A
// hidden one is written as any other (made anew, Windows would refuse it).
TEST(Fichero, SoloLecturaYOculto) {
    prueba::CarpetaTemporal dir;
    escribir_archivo(dir / "idioma.json", "viejo");
    atributos(dir / "idioma.json", FILE_ATTRIBUTE_READONLY);
    auto r = escribir_archivo_entero(dir / "idioma.json", "nuevo");
    // Wine run by root opens a read-only file for writing (the attribute is only the Unix
    // mode bits there); Windows refuses, and the message says what to do.
    if (!bajo_wine()) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().permanente());
        EXPECT_TRUE(r.error().completo().starts_with(
            "es de solo lectura; quita la marca \u00abSolo lectura\u00bb en sus propiedades e "
            "intenta de nuevo: "))
            << r.error().completo();
    }
    escribir_archivo(dir / "hub.exe.part", "nuevo");
    auto renombre = archivos_del_sistema().renombrar(dir / "hub.exe.part", dir / "idioma.json");
    if (!bajo_wine()) {  // Wine replaces a read-only file too
        ASSERT_FALSE(renombre);
        EXPECT_FALSE(renombre.error().en_uso);
        EXPECT_TRUE(renombre.error().error.permanente());
        EXPECT_NE(renombre.error().error.completo().find("solo lectura"), std::string::npos);
    }
    atributos(dir / "idioma.json", FILE_ATTRIBUTE_NORMAL);

    escribir_archivo(dir / "oculto", "viejo");
    atributos(dir / "oculto", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(escribir_archivo_entero(dir / "oculto", "nuevo"));
    EXPECT_EQ(leer_archivo(dir / "oculto"), "nuevo");
}

// A file being written is shared with readers only: nothing renames, deletes or writes it
// meanwhile.
TEST(Fichero, QuienEscribeSoloDejaLeer) {
    prueba::CarpetaTemporal dir;
    auto f = Fichero::abrir(dir / "x.part", Fichero::Modo::crear);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->escribir("a medias"));
    EXPECT_TRUE(Fichero::abrir(dir / "x.part", Fichero::Modo::leer));
    EXPECT_FALSE(Fichero::abrir(dir / "x.part", Fichero::Modo::anexar));
    EXPECT_FALSE(archivos_del_sistema().renombrar(dir / "x.part", dir / "x"));
    EXPECT_FALSE(archivos_del_sistema().borrar(dir / "x.part"));
    auto probado = archivos_del_sistema().probar_quitar(dir / "x.part");
    ASSERT_FALSE(probado);
    EXPECT_TRUE(probado.error().en_uso) << probado.error().error.completo();
    ASSERT_TRUE(f->cerrar());
    EXPECT_TRUE(archivos_del_sistema().probar_quitar(dir / "x.part"));
    EXPECT_TRUE(archivos_del_sistema().renombrar(dir / "x.part", dir / "x"));
}
#endif

}  // namespace
}  // namespace vk
