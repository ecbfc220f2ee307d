// The program as a publisher runs it: exit statuses, usage, messages and summaries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "apoyo/entorno_temporal.hpp"
#include "base/confianza.hpp"
#include "base/texto.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;
using prueba::escribir_archivo;
using prueba::leer_archivo;

struct Salida {
    int estado;
    std::string out, err;
};

// Runs vk-publish with `args` (already quoted for the shell).
Salida correr(const prueba::CarpetaTemporal& tmp, const std::string& args) {
    const std::string orden = fmt::format("'{}' {} >'{}' 2>'{}'", VK_PUBLISH_BIN, args,
                                          (tmp / "out.txt").string(), (tmp / "err.txt").string());
    const int w = std::system(orden.c_str());
    return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, leer_archivo(tmp / "out.txt").value_or(""),
            leer_archivo(tmp / "err.txt").value_or("")};
}

TEST(Cli, UsoYEstadosDeSalida) {
    prueba::CarpetaTemporal tmp;
    auto s = correr(tmp, "");
    EXPECT_EQ(s.estado, 2);
    EXPECT_TRUE(s.err.starts_with("uso: vk-publish <orden>")) << s.err;

    s = correr(tmp, "--help");
    EXPECT_EQ(s.estado, 0);
    EXPECT_NE(s.out.find("keygen DIR"), std::string::npos);

    const std::pair<const char*, const char*> malos[] = {
        {"publicar", "vk-publish: orden desconocida: publicar"},
        {"repo --game g --out d --key k", "vk-publish: falta --version"},
        {"repo --game g --out d --version 1.5 --key k",
         "vk-publish: --version debe ser un número entero sin signo, no \"1.5\""},
        {"repo --game g --out d --version 1 --key k --block-size",
         "vk-publish: --block-size necesita un valor"},
        {"repo --game g --out d --version 1 --key k --color",
         "vk-publish: opción desconocida: --color"},
        {"repo --game g --game h", "vk-publish: --game aparece dos veces"},
        {"repo --game= --out d --version 1 --key k", "vk-publish: --game necesita un valor"},
        {"repo --game g --out d --version 1 --dry-run=no", "vk-publish: --dry-run no lleva valor"},
        {"repo --game g --out d --version 1 --key k suelto", "vk-publish: argumento de más: suelto"},
        {"subir d", "vk-publish: se esperan 2 argumentos"},
        {"binarios --bin b --out d", "vk-publish: falta --key"},
        {"keygen", "vk-publish: se espera 1 carpeta"},
        {"keygen d --nombre ../x",
         "vk-publish: --nombre debe ser un nombre de fichero sin carpetas"},
    };
    for (const auto& [args, primera] : malos) {
        s = correr(tmp, args);
        EXPECT_EQ(s.estado, 2) << args;
        EXPECT_TRUE(s.err.starts_with(std::string(primera) + "\n\nuso:")) << s.err;
    }
}

TEST(Cli, KeygenNoSobrescribe) {
    prueba::CarpetaTemporal tmp;
    auto s = correr(tmp, fmt::format("keygen '{}' --nombre repo", (tmp / "k").string()));
    ASSERT_EQ(s.estado, 0) << s.err;
    const auto pub = leer_archivo(tmp / "k/repo.pub");
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, s.out);
    ASSERT_EQ(pub->size(), 65u);
    EXPECT_TRUE(de_hex_32(pub->substr(0, 64)));
    EXPECT_EQ(fs::status(tmp / "k/repo.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(leer_archivo(tmp / "k/repo.pem")->starts_with("-----BEGIN PRIVATE KEY-----\n"));

    const auto pem = leer_archivo(tmp / "k/repo.pem");
    s = correr(tmp, fmt::format("keygen '{}' --nombre=repo", (tmp / "k").string()));
    EXPECT_EQ(s.estado, 1);
    EXPECT_NE(s.err.find("repo.pem: ya existe; no se sobrescribe una clave"), std::string::npos)
        << s.err;
    EXPECT_EQ(leer_archivo(tmp / "k/repo.pem"), pem);
}

TEST(Cli, RepoSimulacroYResumen) {
    prueba::CarpetaTemporal tmp;
    ASSERT_EQ(correr(tmp, fmt::format("keygen '{}'", (tmp / "k").string())).estado, 0);
    escribir_archivo(tmp / "juego/a", std::string(100, 'a'));
    escribir_archivo(tmp / "juego/b", std::string(28, 'b'));
    const std::string base = fmt::format("repo --game '{}' --out '{}' --version 3 --block-size 64",
                                         (tmp / "juego").string(), (tmp / "dep").string());
    const std::string clave = fmt::format(" --key '{}'", (tmp / "k/clave.pem").string());

    auto s = correr(tmp, base + clave);
    ASSERT_EQ(s.estado, 0) << s.err;
    EXPECT_NE(s.out.find("blocks/index.vk: 2 ficheros, 128 bytes (128 B) en 2 bloques de hasta 64 "
                         "bytes, versión 3\n"
                         "bloques: nuevos 2, cambiados 0, iguales 0, quitados 0\n"
                         "blocks/index.vk: escrito y firmado\n"),
              std::string::npos)
        << s.out;
    // A key of its own, not the one compiled in: the summary says which value would accept it.
    const std::string hex = leer_archivo(tmp / "k/clave.pub")->substr(0, 64);
    EXPECT_NE(s.out.find(fmt::format("NO es la clave del repo de este build; un instalador la "
                                     "aceptará solo si se compiló con VK_CLAVE_REPO={}",
                                     hex)),
              std::string::npos)
        << s.out;

    escribir_archivo(tmp / "juego/b", std::string(29, 'c'));
    s = correr(tmp, base + " --dry-run");
    EXPECT_EQ(s.estado, 1);  // version 3 is published: changed content needs the next one
    EXPECT_NE(s.err.find("--version 3: blocks/index.vk ya es la versión 3 con otro contenido"),
              std::string::npos)
        << s.err;
    s = correr(tmp, fmt::format("repo --game '{}' --out '{}' --version 4 --block-size 64 --dry-run",
                                (tmp / "juego").string(), (tmp / "dep").string()));
    ASSERT_EQ(s.estado, 0) << s.err;
    EXPECT_NE(s.out.find(fmt::format("simulacro: no se ha escrito nada en {}\n"
                                     "  cambiado  blocks/00000001.vkb\n"
                                     "  nuevo     blocks/00000002.vkb\n"
                                     "blocks/index.vk cambiaría\n"
                                     "bloques: nuevos 1, cambiados 1, iguales 1, quitados 0\n",
                                     (tmp / "dep").string())),
              std::string::npos)
        << s.out;
    EXPECT_FALSE(fs::exists(tmp / "dep/blocks/00000002.vkb"));
}

TEST(Cli, RepoRechazaUnFicheroConBarraInvertidaPuntoPunto) {
    prueba::CarpetaTemporal tmp;
    escribir_archivo(tmp / "juego/data/x\\..", "x");
    auto s = correr(tmp, fmt::format("repo --game '{}' --out '{}' --version 1 --dry-run",
                                     (tmp / "juego").string(), (tmp / "dep").string()));
    EXPECT_EQ(s.estado, 1);
    EXPECT_EQ(s.err,
              "vk-publish repo: la carpeta del juego tiene una ruta que el instalador rechazaría: "
              "manifest inseguro: componente '..' no permitido en el manifest: \"data/x\\\\..\"\n");
    EXPECT_FALSE(fs::exists(tmp / "dep"));
}

TEST(Cli, BinariosConLaMuestra) {
    const char* dir = std::getenv("VK_KEYS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "VK_KEYS_DIR no está definido";
    prueba::CarpetaTemporal tmp;
    auto s = correr(tmp, fmt::format("muestra-binarios '{}'", (tmp / "bin").string()));
    ASSERT_EQ(s.estado, 0) << s.err;
    s = correr(tmp, fmt::format("binarios --bin '{}' --out '{}' --key '{}/ci.pem'",
                                (tmp / "bin").string(), (tmp / "dep").string(), dir));
    ASSERT_EQ(s.estado, 0) << s.err;
    EXPECT_NE(s.out.find("binarios: nuevos 14, cambiados 0, iguales 0, quitados 0\n"
                         "binarios.json: escrito y firmado\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find(fmt::format("firmado con la clave {} (la clave del CI de este build)",
                                     a_hex(clave_ci()))),
              std::string::npos)
        << s.out;
    const std::string orden = fmt::format(
        "openssl pkeyutl -verify -rawin -inkey '{}/ci.pem' -in '{}' -sigfile '{}' >/dev/null", dir,
        (tmp / "dep/binarios.json").string(), (tmp / "dep/binarios.json.firma").string());
    EXPECT_EQ(std::system(orden.c_str()), 0);
}

}  // namespace
}  // namespace vk::publicar
