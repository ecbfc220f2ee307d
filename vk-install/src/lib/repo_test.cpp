/*
 * Tests the environment-driven origins and construir_repo. Each case sets all four origin
 * variables at once through fijar, then checks a base, a prefix, a data origin or an exact error
 * text. The cases cover trailing-slash removal, the depot fallback, blank and non-Unicode values,
 * client-kind parsing, the choice of store per kind, UTF-8 folders and when the light client is
 * offered.
 */
#include "lib/repo.hpp"

#include <gtest/gtest.h>

#include "apoyo/entorno_temporal.hpp"
#include "base/texto.hpp"
#include "vk/despliegue.hpp"

namespace vk {
namespace {

using prueba::VariablesDePrueba;
using V = std::optional<std::string>;

// The four origin variables at once; nullopt unsets.
struct Entorno {
    // Every field left out is nullopt, so fijar unsets that variable and no earlier value can leak
    // into a case.
    V depot{}, tigris{}, bloques{}, ligero{};
};
void fijar(VariablesDePrueba& vars, const Entorno& e) {
    vars.fijar("VK_DEPOT_BASE", e.depot)
        .fijar("VK_TIGRIS_BASE", e.tigris)
        .fijar("VK_BLOQUES_BASE", e.bloques)
        .fijar("VK_LIGERO_BASE", e.ligero);
}

// The expected depot error, built here with an explicit run of 18 blanks so that its spacing is
// checked and not copied.
const std::string kSinDepot =
    "no hay origen de descarga configurado: define VK_DEPOT_BASE (o VK_TIGRIS_BASE)." +
    std::string(18, ' ') +
    "Antes se caia a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.";

TEST(Repo, BaseSinBarrasFinales) {
    const std::pair<std::string, std::string> casos[] = {
        {"https://x///", "https://x"},  {"https://x/a/", "https://x/a"},
        {"https://x/ ", "https://x/ "},  // only "/" is removed: a final blank stays
        {" https://x", " https://x"},    // the value is used untrimmed
        {"https://x", "https://x"},
    };
    for (const auto& [valor, base] : casos) {
        VariablesDePrueba vars;
        fijar(vars, {.depot = valor});
        auto o = origen_depot();
        ASSERT_TRUE(o) << valor;
        EXPECT_EQ(o->base, base);
        EXPECT_NE(o->cliente, nullptr);
    }
}

TEST(Repo, DepotConSegundaOpcionYSinNinguna) {
    struct Caso {
        Entorno e;
        V base;
    };
    const Caso casos[] = {
        {{.depot = "https://depot", .tigris = "https://tigris"}, "https://depot"},
        {{.depot = " \t ", .tigris = "https://tigris/"}, "https://tigris"},
        {{.depot = std::nullopt, .tigris = "https://tigris"}, "https://tigris"},
        {{.depot = "", .tigris = "\xE3\x80\x80"}, std::nullopt},  // ideographic space is blank
        {{.depot = std::nullopt, .tigris = std::nullopt}, std::nullopt},
#ifndef _WIN32
        // Not Unicode. (Windows keeps the environment in UTF-16, where every UTF-8 value a
        // test can set is Unicode.)
        {{.depot = "https://\xFF", .tigris = std::nullopt}, std::nullopt},
#endif
    };
    for (const Caso& c : casos) {
        VariablesDePrueba vars;
        fijar(vars, c.e);
        auto o = origen_depot();
        if (c.base) {
            ASSERT_TRUE(o);
            EXPECT_EQ(o->base, *c.base);
        } else {
            ASSERT_FALSE(o);
            EXPECT_EQ(o.error().completo(), kSinDepot);
        }
    }
    // The two sentences are 18 blanks apart, exactly.
    const size_t punto = kSinDepot.find("TIGRIS_BASE).") + 13;
    EXPECT_EQ(kSinDepot.substr(punto, 19), std::string(18, ' ') + "A");
}

TEST(Repo, TipoDeCliente) {
    EXPECT_EQ(tipo_cliente_de_texto("hd"), TipoCliente::hd);
    EXPECT_EQ(tipo_cliente_de_texto(" hd "), TipoCliente::hd);
    EXPECT_EQ(tipo_cliente_de_texto("\td12\n"), TipoCliente::d12);
    // The byte-escaped prefix is trimmed away as white space, so the kind still parses as d12.
    EXPECT_EQ(tipo_cliente_de_texto("\xC2\xA0"
                                    "d12"),
              TipoCliente::d12);
    EXPECT_EQ(tipo_cliente_de_texto("HD"), std::nullopt);
    EXPECT_EQ(tipo_cliente_de_texto("h d"), std::nullopt);
    EXPECT_EQ(tipo_cliente_de_texto(""), std::nullopt);
}

TEST(Repo, RepoSegunElCliente) {
    struct Caso {
        const char* nombre;
        Entorno e;
        const char* cliente;
        std::string prefijo;
        V almacen;  // base of the block store; nullopt: none (data from the depot)
        std::string datos;
    };
    // A blank VK_BLOQUES_BASE counts as unset: hd then reads from the depot, and d12 then uses the
    // light client's base with its slash removed.
    const Caso casos[] = {
        {"hd con almacen",
         {"https://d", {}, "https://b//", "https://l"},
         " hd ",
         "blocks/",
         "https://b",
         "https://b"},
        {"hd sin almacen",
         {"https://d", {}, "  ", "https://l"},
         "hd",
         "blocks/",
         std::nullopt,
         "https://d"},
        {"d12 con almacen",
         {"https://d", {}, "https://b", "https://l"},
         "d12",
         "d12/blocks/",
         "https://b",
         "https://b"},
        {"d12 del ligero",
         {"https://d", {}, "", "https://l/"},
         "d12",
         "d12/blocks/",
         "https://l",
         "https://l"},
    };
    const auto clave = de_hex_32(despliegue::kClaveRepoHex);
    ASSERT_TRUE(clave);
    for (const Caso& c : casos) {
        VariablesDePrueba vars;
        fijar(vars, c.e);
        // The folder is compared as given, showing that construir_repo leaves its text unchanged.
        auto repo = construir_repo("C:\\Juegos\\VK", c.cliente);
        ASSERT_TRUE(repo) << c.nombre << ": " << repo.error();
        EXPECT_EQ(repo->carpeta, std::filesystem::path("C:\\Juegos\\VK"));
        EXPECT_EQ(repo->depot.base, "https://d") << c.nombre;
        EXPECT_EQ(repo->prefijo, c.prefijo) << c.nombre;
        EXPECT_EQ(repo->almacen ? V(repo->almacen->base) : std::nullopt, c.almacen) << c.nombre;
        EXPECT_EQ(origen_de_datos(*repo).base, c.datos) << c.nombre;
        EXPECT_EQ(repo->limite, 4u);
        EXPECT_EQ(repo->clave, clave);
        EXPECT_TRUE(repo->manifiesto_binarios);
        if (repo->almacen) {
            // The store is built with its own client and does not share the depot's client object.
            EXPECT_NE(repo->almacen->cliente, repo->depot.cliente);
        }
    }
}

// The folder comes as UTF-8 text and is read as UTF-8 on every system: a plain path would
// decode it with the ANSI code page on Windows and install into a misnamed folder.
TEST(Repo, LaCarpetaSeLeeComoUtf8) {
    VariablesDePrueba vars;
    fijar(vars, {"https://d", {}, "", "https://l"});
    // Each folder must come back byte for byte from u8string, on Windows as well as POSIX.
    for (const char* dir :
         {"C:\\Oyunlar\\V\u00f6rn", "D:\\\u30b2\u30fc\u30e0", "/juegos/\u00e7\u011f"}) {
        auto repo = construir_repo(dir, "hd");
        ASSERT_TRUE(repo) << dir;
        const std::u8string u8 = repo->carpeta.u8string();
        EXPECT_EQ(std::string(u8.begin(), u8.end()), dir);
    }
}

TEST(Repo, ErroresDelRepo) {
    struct Caso {
        Entorno e;
        const char* cliente;
        std::string error;
    };
    // The unknown kind is echoed exactly as sent, so " hdd " keeps its blanks in the message. A
    // depot error is reported before any check of the store, and d12 with both store variables
    // blank fails on the light client.
    const Caso casos[] = {
        {{"https://d", {}, "https://b", "https://l"}, "HD", "cliente desconocido: HD"},
        {{"https://d", {}, "https://b", "https://l"}, " hdd ", "cliente desconocido:  hdd "},
        // The client kind is checked before the depot.
        {{"", "", "", ""}, "x", "cliente desconocido: x"},
        {{"", " ", "https://b", "https://l"}, "hd", kSinDepot},
        {{"https://d", {}, "", ""},
         "d12",
         "esta versión no sabe de dónde bajar el cliente ligero (VK_LIGERO_BASE sin definir)"},
    };
    for (const Caso& c : casos) {
        VariablesDePrueba vars;
        fijar(vars, c.e);
        auto repo = construir_repo("dir", c.cliente);
        ASSERT_FALSE(repo) << c.cliente;
        EXPECT_EQ(repo.error(), c.error);
    }
}

TEST(Repo, LigeroDisponible) {
    struct Caso {
        Entorno e;
        bool disponible;
    };
    // Either variable alone is enough when it is non-blank; the deployment defaults serve here
    // only as ordinary set values.
    const Caso casos[] = {
        {{.bloques = despliegue::kBloquesPorDefecto, .ligero = despliegue::kDepotPorDefecto}, true},
        {{.bloques = "https://b", .ligero = " "}, true},
        {{.bloques = "", .ligero = "https://l"}, true},
        {{.bloques = " ", .ligero = "\n"}, false},
        {{.bloques = std::nullopt, .ligero = std::nullopt}, false},
    };
    for (const Caso& c : casos) {
        VariablesDePrueba vars;
        fijar(vars, c.e);
        EXPECT_EQ(ligero_disponible(), c.disponible);
    }
}

}  // namespace
}  // namespace vk
