/*
 * Exercises `publicar_repo` end to end against a temporary game folder and depot. The fixture
 * writes a seven-file game whose stream is 77 bytes, makes a key pair, and hands out options with
 * a 16-byte block size, so each expected block, offset and size can be worked out by hand. Tests
 * publish, then read the depot back: block contents against slices of the stream, the manifest's
 * member order and fields, the signature, file modification times for blocks that must stay
 * untouched, and what is left after a run that fails.
 */
#include "repo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"
#include "base/confianza.hpp"
#include "firmar.hpp"

namespace vk::publicar {
namespace {
namespace fs = std::filesystem;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// Byte i is `semilla + 7*i`, wrapped to char, so files with different seeds differ and a single
// changed byte is enough to change a block.
std::string bytes(size_t n, char semilla) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(semilla + i * 7);
    return s;
}

// A small game, block size 16: an empty file, one of exactly one block, one that spans three
// blocks, and names whose byte order differs from a path-wise or case-folded order.
struct Fixture : ::testing::Test {
    // Both the game and the depot live under this folder, so each test starts with no depot at
    // all.
    prueba::CarpetaTemporal tmp;
    fs::path juego = tmp / "juego";
    fs::path deposito = tmp / "deposito";
    fs::path pem = tmp / "claves" / "repo.pem";
    // Filled in SetUp with the public half of the pair whose private key is written to `pem`.
    ClavePublica publica{};
    // In the order the manifest must list them.
    std::vector<std::pair<std::string, std::string>> ficheros = {
        {"B.txt", bytes(10, 'B')},  // upper case sorts before lower case
        {"a.b", bytes(6, 'a')},     // "." (0x2e) sorts before "/" (0x2f)
        {"a/empty", ""},
        {"a/exacto", bytes(16, 'e')},
        {"c/largo", bytes(40, 'l')},
        {"z", bytes(3, 'z')},
        {"\xC3\xA9t\xC3\xA9", bytes(2, 'x')},  // é after every ASCII name
    };

    void SetUp() override {
        for (const auto& [ruta, contenido] : ficheros)
            escribir_archivo(juego / ruta, contenido);
        // Writes the key pair into tmp/claves under the name "repo"; OpenOptions points at
        // repo.pem, and OpcionesYEntradasMalas uses the repo.pub beside it.
        auto pub = generar_par(tmp / "claves", "repo");
        ASSERT_TRUE(pub);
        publica = *pub;
    }

    OpcionesRepo opciones(std::uint64_t version = 7) const {
        OpcionesRepo o;
        o.juego = juego;
        o.deposito = deposito;
        o.version = version;
        // With 16-byte blocks the 77-byte stream spans five blocks, and a/exacto fills block 1
        // exactly (offsets 16 to 32).
        o.tam_bloque = 16;
        o.clave = pem;
        return o;
    }

    // The stream a first publish must lay out: the files end to end in manifest order, with no
    // padding. The sizes are 10+6+0+16+40+3+2 = 77.
    std::string flujo() const {
        std::string s;
        for (const auto& [ruta, contenido] : ficheros)
            s += contenido;
        return s;
    }
};

// If the file cannot be read, "null" is parsed in its place, so the failure is reported by the
// EXPECT rather than by a parse exception.
nlohmann::json leer_json(const fs::path& p) {
    auto t = leer_archivo(p);
    EXPECT_TRUE(t) << p;
    return nlohmann::json::parse(t.value_or("null"));
}

// Every block the manifest in the depot lists is there with its size and hash.
void manifest_coherente(const fs::path& deposito, const std::string& prefijo) {
    // The prefix is taken verbatim, so it must end with "/" for the key to match what the
    // publisher writes.
    auto texto = leer_archivo(deposito / (prefijo + "index.vk"));
    if (!texto) return;  // no manifest: nothing points anywhere
    const auto m = nlohmann::json::parse(*texto);
    for (const auto& b : m["blocks"]) {
        auto bloque =
            leer_archivo(deposito / fmt::format("{}{:08}.vkb", prefijo, b["seq"].get<int>()));
        ASSERT_TRUE(bloque) << b.dump();
        EXPECT_EQ(bloque->size(), b["size"].get<size_t>());
        EXPECT_EQ(blake3_hex(*bloque), b["hash"].get<std::string>());
    }
}

TEST_F(Fixture, CortaEnBloquesYFirma) {
    auto inf = publicar_repo(opciones());
    ASSERT_TRUE(inf) << fmt::format("{:#}", inf.error());
    const std::string todo = flujo();
    // Guards the arithmetic below: 77 = 4*16 + 13.
    ASSERT_EQ(todo.size(), 77u);

    // 77 bytes: four blocks of 16 and one of 13.
    ASSERT_EQ(inf->objetos.size(), 5u);
    for (size_t seq = 0; seq < 5; ++seq) {
        EXPECT_EQ(inf->objetos[seq].key, fmt::format("blocks/{:08}.vkb", seq));
        EXPECT_EQ(inf->objetos[seq].cambio, Cambio::nuevo);
        EXPECT_EQ(leer_archivo(deposito / fmt::format("blocks/{:08}.vkb", seq)),
                  todo.substr(seq * 16, 16));
    }

    const auto texto = leer_archivo(deposito / "blocks/index.vk");
    ASSERT_TRUE(texto);
    // `ordered_json` keeps the members in the order they appear in the text, which lets the test
    // check the layout of the manifest and not only its contents.
    const auto m = nlohmann::ordered_json::parse(*texto);
    std::vector<std::string> miembros;
    for (const auto& [k, v] : m.items())
        miembros.push_back(k);
    EXPECT_EQ(miembros, (std::vector<std::string>{"version", "block_size", "total_size", "files",
                                                  "blocks", "prefijo"}));
    EXPECT_EQ(m["prefijo"], "blocks/");  // the client it is for
    EXPECT_EQ(m["version"], 7);
    EXPECT_EQ(m["block_size"], 16);
    EXPECT_EQ(m["total_size"], 77);
    ASSERT_EQ(m["files"].size(), ficheros.size());
    std::uint64_t offset = 0;
    for (size_t i = 0; i < ficheros.size(); ++i) {
        const auto& f = m["files"][i];
        EXPECT_EQ(f["path"], ficheros[i].first);
        EXPECT_EQ(f["offset"], offset);
        EXPECT_EQ(f["size"], ficheros[i].second.size());
        EXPECT_EQ(f["hash"], blake3_hex(ficheros[i].second));
        offset += ficheros[i].second.size();
    }
    ASSERT_EQ(m["blocks"].size(), 5u);
    EXPECT_EQ(m["blocks"][4]["size"], 13);
    manifest_coherente(deposito, "blocks/");

    const auto firma = leer_archivo(deposito / "blocks/index.vk.firma");
    ASSERT_TRUE(firma);
    // The signature is checked over the exact bytes of index.vk as stored, so reformatting the
    // manifest after signing would break it.
    EXPECT_TRUE(verificar_firma(publica, *texto, *firma));
    EXPECT_TRUE(inf->firmado && inf->manifest_cambia);

    // Nothing but the objects is left in the depot.
    std::vector<std::string> en_deposito;
    for (const auto& e : fs::recursive_directory_iterator(deposito)) {
        if (e.is_regular_file()) en_deposito.push_back(e.path().lexically_relative(deposito));
    }
    // Seven = five blocks + index.vk + index.vk.firma; any work file left behind would raise the
    // count.
    EXPECT_EQ(en_deposito.size(), 7u);
}

TEST_F(Fixture, AlmacenYPrefijoDelClienteLigero) {
    auto o = opciones();
    o.prefijo = "d12/blocks/";
    o.almacen = "r2-2025";
    // With blocks of 1000 bytes the whole 77-byte stream fits in block 0, of size 77.
    o.tam_bloque = 1000;
    ASSERT_TRUE(publicar_repo(o));
    const auto m = leer_json(deposito / "d12/blocks/index.vk");
    EXPECT_EQ(m["almacen"], "r2-2025");
    EXPECT_EQ(m["prefijo"], "d12/blocks/");
    EXPECT_EQ(m["blocks"].size(), 1u);
    EXPECT_TRUE(leer_archivo(deposito / "d12/blocks/00000000.vkb"));
    EXPECT_TRUE(leer_archivo(deposito / "d12/blocks/index.vk.firma"));

    // The rejected prefixes are: one with no trailing slash, one with a leading slash, one with a
    // ".." component, one with a backslash and "./". Each error must mention "prefijo".
    for (const char* malo : {"blocks", "/blocks/", "a/../", "a\\b/", "./"}) {
        o.prefijo = malo;
        auto r = publicar_repo(o);
        ASSERT_FALSE(r) << malo;
        EXPECT_NE(r.error().mensaje().find("prefijo"), std::string::npos);
    }
}

TEST_F(Fixture, JuegoVacio) {
    fs::remove_all(juego);
    fs::create_directories(juego);
    // An empty game still gets a manifest and a signature, with total_size 0 and no files or
    // blocks.
    ASSERT_TRUE(publicar_repo(opciones()));
    const auto m = leer_json(deposito / "blocks/index.vk");
    EXPECT_EQ(m["total_size"], 0);
    EXPECT_TRUE(m["files"].empty());
    EXPECT_TRUE(m["blocks"].empty());
}

TEST_F(Fixture, RepetirNoTocaNadaYLosCambiosSeVenEnElSimulacro) {
    ASSERT_TRUE(publicar_repo(opciones()));
    // These times show that the second publish, whose content is identical, rewrites neither block
    // 1 nor the manifest.
    const auto hora = fs::last_write_time(deposito / "blocks/00000001.vkb");
    const auto hora_manifest = fs::last_write_time(deposito / "blocks/index.vk");

    auto otra = publicar_repo(opciones());
    ASSERT_TRUE(otra);
    // All five blocks come back `igual` and the manifest is unchanged, because with the same
    // content, version and layout the publisher produces the same bytes.
    EXPECT_EQ(contar(otra->objetos).iguales, 5u);
    EXPECT_FALSE(otra->manifest_cambia);
    EXPECT_EQ(fs::last_write_time(deposito / "blocks/00000001.vkb"), hora);
    EXPECT_EQ(fs::last_write_time(deposito / "blocks/index.vk"), hora_manifest);

    // One byte of a/exacto (block 1) changes and c/largo (blocks 2 to 4) goes away: a/exacto
    // is rewritten in its place, and the extent of c/largo stays as free space.
    escribir_archivo(juego / "a/exacto", bytes(15, 'e') + "!");
    fs::remove(juego / "c/largo");
    auto o = opciones(8);
    o.simulacro = true;
    o.clave.clear();
    // A dry run does not read the key (the path is cleared above), and it must not write anything;
    // `antes` is used to prove that.
    const auto antes = leer_archivo(deposito / "blocks/index.vk");
    auto vistos_en = [](const Informe& inf) {
        std::vector<std::pair<std::string, Cambio>> v;
        for (const auto& c : inf.objetos)
            v.emplace_back(c.key, c.cambio);
        return v;
    };
    // The previous layout is kept: a/exacto stays at 16 to 32, so only block 1 differs. Blocks 2
    // and 3 held only c/largo, and its 40 bytes become free space, yet these blocks still count as
    // `igual`. Block 4 (64 to 77) holds the tail of c/largo plus z and the last file, which are
    // unmoved.
    auto sim = publicar_repo(o);
    ASSERT_TRUE(sim) << fmt::format("{:#}", sim.error());
    EXPECT_FALSE(sim->firmado);
    EXPECT_TRUE(sim->manifest_cambia);
    EXPECT_EQ(vistos_en(*sim), (std::vector<std::pair<std::string, Cambio>>{
                                   {"blocks/00000000.vkb", Cambio::igual},
                                   {"blocks/00000001.vkb", Cambio::cambiado},
                                   {"blocks/00000002.vkb", Cambio::igual},
                                   {"blocks/00000003.vkb", Cambio::igual},
                                   {"blocks/00000004.vkb", Cambio::igual},
                               }));
    // Only one changed 16-byte block has to be downloaded. The stream stays 77 bytes because the
    // free space left by c/largo keeps its place.
    EXPECT_EQ(sim->bytes_a_bajar, 16u);
    EXPECT_EQ(sim->libre, 40u);
    EXPECT_EQ(sim->flujo, 77u);

    // Laid out afresh, everything after a/exacto moves.
    o.reempaquetar = true;
    // Laid out afresh, the 37 remaining bytes (10+6+0+16+3+2) give blocks of 16, 16 and 5. Block 0
    // still holds B.txt and a.b and is `igual`. Block 1 is the new a/exacto. Block 2 now holds z
    // and the last file. Blocks 3 and 4 are no longer listed.
    auto junto = publicar_repo(o);
    ASSERT_TRUE(junto);
    EXPECT_EQ(vistos_en(*junto), (std::vector<std::pair<std::string, Cambio>>{
                                     {"blocks/00000000.vkb", Cambio::igual},
                                     {"blocks/00000001.vkb", Cambio::cambiado},
                                     {"blocks/00000002.vkb", Cambio::cambiado},
                                     {"blocks/00000003.vkb", Cambio::quitado},
                                     {"blocks/00000004.vkb", Cambio::quitado},
                                 }));
    EXPECT_EQ(junto->libre, 0u);
    // The dry runs wrote nothing.
    EXPECT_EQ(leer_archivo(deposito / "blocks/index.vk"), antes);
    EXPECT_TRUE(fs::exists(deposito / "blocks/00000004.vkb"));

    const auto hora0 = fs::last_write_time(deposito / "blocks/00000000.vkb");
    const auto hora3 = fs::last_write_time(deposito / "blocks/00000003.vkb");
    // A real run without repacking, version 8: blocks 0 and 3 keep their times because their bytes
    // match the previous layout.
    auto real = publicar_repo(opciones(8));
    ASSERT_TRUE(real);
    EXPECT_EQ(fs::last_write_time(deposito / "blocks/00000000.vkb"), hora0);
    EXPECT_EQ(fs::last_write_time(deposito / "blocks/00000003.vkb"), hora3);
    manifest_coherente(deposito, "blocks/");
    const auto m = leer_json(deposito / "blocks/index.vk");
    EXPECT_EQ(m["blocks"].size(), 5u);
    // files[3] is a/exacto, after B.txt, a.b and a/empty, still at offset 16 because the previous
    // place is reused.
    EXPECT_EQ(m["files"][3]["path"], "a/exacto");
    EXPECT_EQ(m["files"][3]["offset"], 16);

    // Repacking as version 9 cuts the manifest to three blocks. Blocks 3 and 4 are deleted only
    // once the new manifest is in place.
    auto repack = opciones(9);
    repack.reempaquetar = true;
    ASSERT_TRUE(publicar_repo(repack));
    EXPECT_FALSE(fs::exists(deposito / "blocks/00000003.vkb"));
    EXPECT_FALSE(fs::exists(deposito / "blocks/00000004.vkb"));
    manifest_coherente(deposito, "blocks/");
    EXPECT_EQ(leer_json(deposito / "blocks/index.vk")["blocks"].size(), 3u);
}

// Installers refuse a version below the one they hold, and another manifest under it: so does
// the publisher, before anything is written. Taking a release back is publishing its content
// under the next version.
TEST_F(Fixture, LaVersionSoloVaHaciaDelante) {
    ASSERT_TRUE(publicar_repo(opciones(7)));
    const auto antes = leer_archivo(deposito / "blocks/index.vk");
    escribir_archivo(juego / "B.txt", bytes(10, 'X'));
    // Version 6 is below the 7 already in the depot, so it is refused before anything is written;
    // the message suggests 8 as the next version.
    auto atras = publicar_repo(opciones(6));
    ASSERT_FALSE(atras);
    EXPECT_EQ(fmt::format("{:#}", atras.error()),
              "--version 6: blocks/index.vk ya es la versión 7, y una versión publicada no vuelve "
              "atrás; para deshacer una publicación, publica el contenido anterior con la "
              "versión 8");
    // The same version with a changed B.txt is refused too, since a second, different manifest
    // with version 7 would be published.
    auto misma = publicar_repo(opciones(7));
    ASSERT_FALSE(misma);
    EXPECT_EQ(fmt::format("{:#}", misma.error()),
              "--version 7: blocks/index.vk ya es la versión 7 con otro contenido; publica con la "
              "versión 8");
    EXPECT_EQ(leer_archivo(deposito / "blocks/index.vk"), antes);
    manifest_coherente(deposito, "blocks/");
    for (const auto& e : fs::directory_iterator(deposito))
        EXPECT_EQ(e.path().filename(), "blocks");  // no work files left

    // The rollback recipe: the old content under the next version.
    escribir_archivo(juego / "B.txt", bytes(10, 'B'));
    // Once B.txt is restored, the content and layout match version 7, so only the version differs
    // and the block list is identical.
    ASSERT_TRUE(publicar_repo(opciones(8)));
    const auto m = leer_json(deposito / "blocks/index.vk");
    EXPECT_EQ(m["version"], 8);
    EXPECT_EQ(m["blocks"], nlohmann::json::parse(*antes)["blocks"]);
}

TEST_F(Fixture, UnFalloAMitadDejaElDepositoComoEstaba) {
    ASSERT_TRUE(publicar_repo(opciones()));
    const auto antes = leer_archivo(deposito / "blocks/index.vk");
    const auto bloque0 = leer_archivo(deposito / "blocks/00000000.vkb");
    // The next run changes the first block, and a file that lies in it goes away while the
    // blocks are being built (after the first reading of the whole game).
    escribir_archivo(juego / "B.txt", bytes(10, 'X'));
    // The first reading covers the 77 bytes of the game, so a count above 77 means the blocks are
    // being built. B.txt changed, so block 0, which also holds a.b at 10 to 16, has to be rebuilt
    // from a file that is by then gone.
    bool borrado = false;
    auto r = publicar_repo(opciones(), [&](std::uint64_t hechos, std::uint64_t) {
        if (!borrado && hechos > 77) borrado = fs::remove(juego / "a.b");
    });
    // Makes sure the removal really happened during the run, so the failure below comes from it.
    ASSERT_TRUE(borrado);
    ASSERT_FALSE(r);
    const std::string texto = fmt::format("{:#}", r.error());
    EXPECT_NE(texto.find("/a.b"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("retirado"), std::string::npos) << texto;
    EXPECT_EQ(leer_archivo(deposito / "blocks/index.vk"), antes);
    EXPECT_EQ(leer_archivo(deposito / "blocks/00000000.vkb"), bloque0);
    manifest_coherente(deposito, "blocks/");
    // No work files are left behind.
    for (const auto& e : fs::directory_iterator(deposito))
        EXPECT_EQ(e.path().filename(), "blocks");
}

TEST_F(Fixture, UnFicheroQueCambiaDuranteLaPublicacionNoLlegaAlDeposito) {
    bool cambiado = false;
    // Only the first run ever writes to this depot, so a failure must leave it without blocks or a
    // manifest.
    auto r = publicar_repo(opciones(), [&](std::uint64_t hechos, std::uint64_t total) {
        // The first reading is over (every file hashed, several at once); block 0 is not
        // built yet.
        if (!cambiado && hechos == total) {
            // After hashing, B.txt gets new bytes of the same length, so the digest recorded in
            // the first reading no longer matches when block 0 is built, and the run is refused.
            escribir_archivo(juego / "B.txt", bytes(10, 'Q'));
            cambiado = true;
        }
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              "B.txt: los ficheros del juego cambiaron mientras se publicaba; "
              "vuelve a publicar");
    EXPECT_FALSE(fs::exists(deposito / "blocks/00000000.vkb"));
    EXPECT_FALSE(fs::exists(deposito / "blocks/index.vk"));
}

TEST_F(Fixture, SiSoloSeAnadenBloquesElManifestViejoSigueValidoDuranteLaPublicacion) {
    fs::remove_all(juego);
    // A single 32-byte file, so the first manifest lists blocks 0 and 1.
    escribir_archivo(juego / "a", bytes(32, 'a'));
    ASSERT_TRUE(publicar_repo(opciones()));
    // a keeps its extent 0 to 32, so b cannot overlap it and only blocks after 1 are added; no
    // block the old manifest lists would be replaced.
    escribir_archivo(juego / "b", bytes(100, 'b'));
    escribir_archivo(juego / "c", "");
    bool borrado = false;
    auto r = publicar_repo(opciones(), [&](std::uint64_t hechos, std::uint64_t) {
        if (!borrado && hechos > 90) borrado = fs::remove(juego / "c");
    });
    // The run fails after c is removed. The old manifest was not removed first, because it pointed
    // at no block being replaced, so it and its signature stay valid with their two blocks.
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()).find("retirado"), std::string::npos);
    ASSERT_TRUE(fs::exists(deposito / "blocks/index.vk.firma"));
    EXPECT_EQ(leer_json(deposito / "blocks/index.vk")["blocks"].size(), 2u);
    manifest_coherente(deposito, "blocks/");
}

TEST_F(Fixture, RechazaRutasQueElInstaladorRechazaria) {
    struct Caso {
        const char* nombre;
        const char* mensaje;
    };
    // On a POSIX file system each of these names is a single file name, but read as a manifest
    // path it holds a backslash, a ".." component or a drive letter, all of which the installer
    // refuses.
    const Caso casos[] = {
        {"x\\..", R"(componente '..' no permitido en el manifest: "x\\..")"},
        {"..\\x", R"(componente '..' no permitido en el manifest: "..\\x")"},
        {"c:x", R"(ruta con letra de unidad no permitida en el manifest: "c:x")"},
        {"\\x", R"(ruta absoluta/UNC no permitida en el manifest: "\\x")"},
    };
    for (const auto& c : casos) {
        escribir_archivo(juego / c.nombre, "malo");
        auto r = publicar_repo(opciones());
        fs::remove(juego / c.nombre);
        ASSERT_FALSE(r) << c.nombre;
        EXPECT_EQ(fmt::format("{:#}", r.error()),
                  fmt::format("la carpeta del juego tiene una ruta que el instalador rechazaría: "
                              "manifest inseguro: {}",
                              c.mensaje));
        // The check runs before the depot folder is created.
        EXPECT_FALSE(fs::exists(deposito)) << "nothing is written";
    }

    // A file name that is not valid UTF-8 is refused while the folder is read, and the error
    // quotes it with the byte escaped.
    escribir_archivo(juego / "sub/\xFF", "no UTF-8");
    auto r = publicar_repo(opciones());
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              R"(leer la carpeta del juego: "sub/\xff": el nombre no es UTF-8 válido)");
}

TEST_F(Fixture, OpcionesYEntradasMalas) {
    auto o = opciones();
    // The depot is placed inside the game folder, which is refused.
    o.deposito = juego / "salida";
    EXPECT_FALSE(publicar_repo(o));
    o = opciones();
    // Block sizes 0 and 2^32 are both refused.
    o.tam_bloque = 0;
    EXPECT_FALSE(publicar_repo(o));
    o.tam_bloque = std::uint64_t{1} << 32;
    EXPECT_FALSE(publicar_repo(o));
    o = opciones();
    // A public key file given where the private PEM is expected is refused, and the error names
    // the path.
    o.clave = tmp / "claves" / "repo.pub";
    auto r = publicar_repo(o);
    ASSERT_FALSE(r);
    EXPECT_NE(fmt::format("{:#}", r.error()).find("repo.pub"), std::string::npos);
    o = opciones();
    o.juego = tmp / "no-existe";
    EXPECT_FALSE(publicar_repo(o));
    EXPECT_FALSE(fs::exists(deposito));

    // A link to a folder is not followed: refused, naming it.
    fs::create_directory_symlink(tmp / "claves", juego / "enlace");
    // The link points at the key folder; it is refused rather than followed, and the error quotes
    // its name.
    r = publicar_repo(opciones());
    ASSERT_FALSE(r);
    EXPECT_NE(fmt::format("{:#}", r.error()).find("\"enlace\""), std::string::npos);
}

// Runs only when VK_KEYS_DIR points at the folder holding the build's key files. It checks that a
// manifest signed with repo.pem verifies against the key compiled in as `clave_repo()`, that it
// does not verify against `clave_ci()`, and that the openssl command line accepts it too.
TEST(RepoConLaClaveDelBuild, VerificaConLaClaveCompiladaYConOpenssl) {
    const char* dir = std::getenv("VK_KEYS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "VK_KEYS_DIR no está definido";
    prueba::CarpetaTemporal tmp;
    escribir_archivo(tmp / "juego/data/uno.pk2", bytes(5000, 'u'));
    OpcionesRepo o;
    o.juego = tmp / "juego";
    o.deposito = tmp / "deposito";
    o.version = 1;
    o.clave = fs::path(dir) / "repo.pem";
    auto inf = publicar_repo(o);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->clave, clave_repo());
    const auto m = leer_archivo(tmp / "deposito/blocks/index.vk");
    const auto firma = leer_archivo(tmp / "deposito/blocks/index.vk.firma");
    ASSERT_TRUE(m && firma);
    // The signature file holds the raw 64-byte signature with no encoding, and that is the form
    // `pkeyutl -sigfile` reads.
    EXPECT_EQ(firma->size(), 64u);
    EXPECT_TRUE(verificar_firma(clave_repo(), *m, *firma));
    EXPECT_FALSE(verificar_firma(clave_ci(), *m, *firma));

    // `-rawin` makes openssl verify the manifest bytes as they are, with no digest step, which is
    // an independent check of the format. Passing the private PEM as `-inkey` is enough because
    // the public key is derived from it.
    const std::string orden =
        fmt::format("openssl pkeyutl -verify -rawin -inkey '{}' -in '{}' -sigfile '{}' >/dev/null",
                    o.clave.string(), (tmp / "deposito/blocks/index.vk").string(),
                    (tmp / "deposito/blocks/index.vk.firma").string());
    EXPECT_EQ(std::system(orden.c_str()), 0) << orden;

    // The CI key is refused by name before anything is written, so the new depot folder is never
    // created.
    o.clave = fs::path(dir) / "ci.pem";
    o.deposito = tmp / "otro";
    auto r = publicar_repo(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), o.clave.string() +
                                       ": es la clave del CI de este build; "
                                       "index.vk se firma con la del repo");
    EXPECT_FALSE(fs::exists(o.deposito));
}

}  // namespace
}  // namespace vk::publicar
