/*
 * Tests the block manifest's object keys, its JSON reader and writer, and the download of a signed
 * manifest from a repository. The reader tests feed text built by con_bloques and check either the
 * parsed fields or the whole error chain from error().completo(). The writer test pins one exact
 * text, then writes and reads back edge values and expects them unchanged. The BajarManifest
 * fixture publishes a manifest and its signature on a loopback server and checks the bytes kept,
 * the order and count of requests, the retries and each signature refusal.
 */
#include "bloques/manifest.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"

namespace vk {
namespace {

// 64 lower-case hex characters, a hash the block check accepts, so each case can vary only the
// field under test.
const std::string kHash(64, 'a');

TEST(NombresDeObjetos, ClavesYNombresDeBloque) {
    EXPECT_EQ(key_manifest("blocks/"), "blocks/index.vk");
    EXPECT_EQ(key_firma_manifest("d12/blocks/"), "d12/blocks/index.vk.firma");
    // Block numbers are zero-padded to eight digits: 7 becomes "00000007.vkb".
    EXPECT_EQ(key_bloque("blocks/", 7), "blocks/00000007.vkb");
    EXPECT_EQ(key_bloque("d12/blocks/", 42), "d12/blocks/00000042.vkb");
    EXPECT_EQ(nombre_bloque(0), "00000000.vkb");
    EXPECT_EQ(nombre_bloque(99999999), "99999999.vkb");
    // Eight digits is a minimum width, not a cap: 123456789 keeps all nine digits, and the uint32
    // maximum keeps all ten.
    EXPECT_EQ(nombre_bloque(123456789), "123456789.vkb");
    EXPECT_EQ(nombre_bloque(4294967295u), "4294967295.vkb");

    // A bare "index.vk" or any key whose last "/" segment is exactly "index.vk" matches, even
    // after an empty segment as in "x//index.vk".
    for (const char* si : {"index.vk", "blocks/index.vk", "d12/blocks/index.vk", "x//index.vk"}) {
        EXPECT_TRUE(es_key_manifest(si)) << si;
    }
    // Rejected: the empty key, the signature key, longer or prefixed final names, another letter
    // case and a trailing slash.
    for (const char* no : {"", "index.vk.firma", "blocks/index.vkb", "blocks/xindex.vk", "Index.vk",
                           "blocks/index.vk/", "binarios.json"}) {
        EXPECT_FALSE(es_key_manifest(no)) << no;
    }
}

// Builds a version-3 manifest with one 20-byte file; `bloques` becomes the contents of the blocks
// array and `extra` goes right before the closing brace, so it must begin with a comma. Doubled
// braces are fmt's escape for a literal brace.
std::string con_bloques(std::string_view bloques, std::string_view extra = "") {
    return fmt::format(
        R"({{"version":3,"block_size":16,"total_size":20,"files":[{{"path":"a/b.dat",)"
        R"("offset":0,"size":20,"hash":"{}"}}],"blocks":[{}]{}}})",
        kHash, bloques, extra);
}

TEST(LeerManifest, FormasAdmitidas) {
    // b0 gives the block's members in one order; b1 reverses them and uses 4294967295, the top of
    // the 32-bit range that seq accepts.
    const std::string b0 = fmt::format(R"({{"seq":0,"size":16,"hash":"{}"}})", kHash);
    const std::string b1 = fmt::format(R"({{"hash":"{}","size":4,"seq":4294967295}})", kHash);

    // Extra members anywhere, members in any order, no "almacen".
    auto m = leer_manifest(con_bloques(b0 + "," + b1, R"(,"creado":"2024-05-01","x":[1,{}])"));
    ASSERT_TRUE(m) << m.error().completo();
    EXPECT_EQ(m->version, 3u);
    EXPECT_EQ(m->block_size, 16u);
    EXPECT_EQ(m->total_size, 20u);
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].path, "a/b.dat");
    ASSERT_EQ(m->blocks.size(), 2u);
    EXPECT_EQ(m->blocks[0].seq, 0u);
    EXPECT_EQ(m->blocks[1].seq, 4294967295u);
    EXPECT_EQ(m->blocks[1].size, 4u);
    EXPECT_FALSE(m->almacen);

    // An explicit null "almacen" reads the same as an absent one.
    m = leer_manifest(con_bloques(b0, R"(,"almacen":null)"));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->almacen);
    m = leer_manifest(con_bloques(b0, R"(,"almacen":"r2-eu")"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->almacen, "r2-eu");

    // Every record as the array of its values, the manifest with and without "almacen".
    const std::string arreglo =
        fmt::format(R"([9, 16, 20, [["x.pak", 0, 20, "{0}"]], [[5, 16, "{0}"], [6, 4, "{0}"]]{1}])",
                    kHash, "{}");
    // `arreglo` keeps a literal "{}" (passed as its second argument) so it can be formatted again
    // at run time: with "" it is a five-element array, with `, "s3"` a sixth element that fills
    // almacen. The order is version, block_size, total_size, files, blocks; a file is [path,
    // offset, size, hash] and a block [seq, size, hash].
    m = leer_manifest(fmt::format(fmt::runtime(arreglo), ""));
    ASSERT_TRUE(m) << m.error().completo();
    EXPECT_EQ(m->version, 9u);
    EXPECT_EQ(m->files[0].path, "x.pak");
    ASSERT_EQ(m->blocks.size(), 2u);
    EXPECT_EQ(m->blocks[1].seq, 6u);
    EXPECT_EQ(m->blocks[1].size, 4u);
    EXPECT_FALSE(m->almacen);
    m = leer_manifest(fmt::format(fmt::runtime(arreglo), R"(, "s3")"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->almacen, "s3");
}

TEST(EscribirManifest, TextoEstableQueSeLeeIgual) {
    // Aggregate order: version, block_size, total_size, files, blocks, almacen.
    const Manifest pequeno{
        3, 16, 20, {{"a/b.dat", 0, 20, kHash}}, {{0, 16, kHash}, {1, 4, kHash}}, "r2"};
    // The exact text is pinned: members in a fixed order, no spaces, and "almacen" after "blocks".
    EXPECT_EQ(escribir_manifest(pequeno).value(),
              fmt::format(R"({{"version":3,"block_size":16,"total_size":20,"files":[{{"path":)"
                          R"("a/b.dat","offset":0,"size":20,"hash":"{0}"}}],"blocks":[{{"seq":0,)"
                          R"("size":16,"hash":"{0}"}},{{"seq":1,"size":4,"hash":"{0}"}}],)"
                          R"("almacen":"r2"}})",
                          kHash));

    constexpr auto k64 = std::numeric_limits<std::uint64_t>::max();
    constexpr auto k32 = std::numeric_limits<std::uint32_t>::max();
    // A default Manifest; one with no blocks, a non-ASCII path and an almacen of "" that must read
    // back as an empty string, not as absent; and one with every number at its type's maximum and
    // a path holding quotes and a tab that must be escaped and read back.
    const Manifest casos[] = {
        {},
        pequeno,
        {0, 1, 0, {{"vacío", 0, 0, ""}}, {}, ""},
        {k64,
         k64,
         k64,
         {{"m\u00fasica/canci\u00f3n \"1\"\t.ogg", k64, k64, "x"}},
         {{k32, k32, kHash}},
         std::nullopt},
    };
    for (const Manifest& m : casos) {
        auto texto = escribir_manifest(m);
        ASSERT_TRUE(texto) << texto.error().completo();
        auto leido = leer_manifest(*texto);
        // On a failed read the written text is printed too, so a writer fault shows beside the
        // reader's message.
        ASSERT_TRUE(leido) << leido.error().completo() << "\n" << *texto;
        EXPECT_EQ(*leido, m) << *texto;
    }

    // A lone 0xff byte can never occur in UTF-8, so this path cannot be written as JSON text and
    // the writer must fail with its own message prefix.
    const Manifest roto{1, 1, 1, {{"a\xff", 0, 1, ""}}, {}, std::nullopt};
    auto r = escribir_manifest(roto);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().mensaje().starts_with("no se pudo escribir el manifest: "))
        << r.error().mensaje();
}

TEST(LeerManifest, ManifiestosIlegibles) {
    struct Caso {
        std::string texto;
        std::string error;
    };
    // Takes seq and size as raw JSON text, so cases can put out-of-range, negative or fractional
    // numbers there.
    const auto bloque = [](std::string_view seq, std::string_view size) {
        return fmt::format(R"({{"seq":{},"size":{},"hash":"{}"}})", seq, size, kHash);
    };
    // Each error names the member by its place, as in "blocks[0].seq". 4294967296 is one past the
    // 32-bit maximum, and -1 and 1.5 get the same message as that overflow. A second "version"
    // member fails instead of one of the two winning. A seven-element array form is refused by its
    // count.
    const Caso casos[] = {
        {con_bloques(bloque("4294967296", "1")),
         "blocks[0].seq: se esperaba un entero sin signo de 32 bits"},
        {con_bloques(bloque("1", "4294967296")),
         "blocks[0].size: se esperaba un entero sin signo de 32 bits"},
        {con_bloques(bloque("-1", "1")),
         "blocks[0].seq: se esperaba un entero sin signo de 32 bits"},
        {con_bloques(bloque("1.5", "1")),
         "blocks[0].seq: se esperaba un entero sin signo de 32 bits"},
        {con_bloques(bloque("1", "1"), R"(,"version":4)"), "version: miembro repetido"},
        {con_bloques("", R"(,"almacen":7)"), "almacen: se esperaba una cadena o null"},
        {R"({"version":1,"block_size":1,"total_size":1,"files":[]})",
         "blocks: falta el miembro obligatorio"},
        {fmt::format(
             R"({{"version":1,"block_size":1,"total_size":1,"files":[{{"path":"a","offset":0,)"
             R"("size":1}}],"blocks":[]}})"),
         "files[0].hash: falta el miembro obligatorio"},
        {"[1, 2, 3, [], [], null, 7]", "el array tiene más de 6 elementos"},
    };
    for (const Caso& c : casos) {
        auto m = leer_manifest(c.texto);
        ASSERT_FALSE(m) << c.texto;
        // The whole chain is compared, so both wording and context order are pinned.
        EXPECT_EQ(m.error().completo(), c.error) << c.texto;
    }
}

TEST(LeerManifest, AplicaLasReglasDeRutas) {
    // File hashes may be empty here: the reader does not apply the block-hash check to files.
    const std::string texto =
        R"({"version":1,"block_size":1,"total_size":1,"files":[{"path":"ok/a","offset":0,"size":1,"hash":""},)"
        R"({"path":"data/../../x","offset":0,"size":1,"hash":""}],"blocks":[]})";
    auto m = leer_manifest(texto);
    ASSERT_FALSE(m);
    // The first path passes and the second fails, so the reader runs validar_rutas_manifest over
    // every file and returns its message unchanged.
    EXPECT_EQ(m.error().completo(),
              "manifest inseguro: componente '..' no permitido en el manifest: \"data/../../x\"");
}

TEST(LeerManifest, HashesDeBloqueYNumerosRepetidos) {
    // Fixes size at 16 and takes any hash text, so only the hash and seq vary between cases.
    const auto bloque = [](std::uint32_t seq, std::string_view hash) {
        return fmt::format(R"({{"seq":{},"size":16,"hash":"{}"}})", seq, hash);
    };
    struct Caso {
        std::string bloques;
        std::string error;
    };
    // Upper-case hex is refused; only lower case passes.
    const std::string mayusculas(64, 'A');
    // Each message gives the offending block's seq and quotes the hash: too short, upper case, one
    // non-hex character, a path-like string of exactly 64 characters, and 65 characters. For seq
    // 5, 1, 5, 1 the message names block 1 although block 5's repeat comes first in the array, so
    // the duplicate reported does not follow array order.
    const Caso casos[] = {
        {bloque(0, "abc"), "bloque 0: el hash \"abc\" no son 64 cifras hexadecimales en minúscula"},
        {bloque(0, kHash) + "," + bloque(7, mayusculas),
         fmt::format("bloque 7: el hash \"{}\" no son 64 cifras hexadecimales en minúscula",
                     mayusculas)},
        {bloque(1, kHash.substr(1) + "g"),
         fmt::format("bloque 1: el hash \"{}g\" no son 64 cifras hexadecimales en minúscula",
                     kHash.substr(1))},
        // A hash that would put a path into the partial file's name.
        {bloque(2, "../../../../x" + std::string(51, 'a')),
         fmt::format("bloque 2: el hash \"../../../../x{}\" no son 64 cifras hexadecimales en "
                     "minúscula",
                     std::string(51, 'a'))},
        {bloque(3, kHash + "0"), fmt::format("bloque 3: el hash \"{}0\" no son 64 cifras "
                                             "hexadecimales en minúscula",
                                             kHash)},
        {bloque(5, kHash) + "," + bloque(1, kHash) + "," + bloque(5, kHash) + "," +
             bloque(1, kHash),
         "el bloque 1 aparece más de una vez en el manifest"},
    };
    for (const Caso& c : casos) {
        auto m = leer_manifest(con_bloques(c.bloques));
        ASSERT_FALSE(m) << c.bloques;
        EXPECT_EQ(m.error().completo(), c.error) << c.bloques;
    }
}

// A repository on the loopback server, signed with a key of its own.
class BajarManifest : public ::testing::Test {
  protected:
    // Signs the exact text, so whitespace is part of what the signature covers.
    void publicar(const std::string& prefijo, const std::string& texto) {
        srv.poner(prefijo + "index.vk", texto);
        srv.poner(prefijo + "index.vk.firma", firmante.firmar(texto));
    }
    // The origin comes from the server's base URL; EXPECT is used because gtest's ASSERT cannot be
    // used in a function that returns a value. Verification uses this fixture's public key and the
    // test services, whose clock records pauses.
    Resultado<ManifestPublicado> bajar(const std::string& prefijo = "blocks/") {
        auto origen = crear_origen(srv.base());
        EXPECT_TRUE(origen);
        return bajar_manifest_repo(*origen, prefijo, firmante.publica(), s.servicios());
    }

    prueba::ServidorPrueba srv;
    // One key per fixture; publica() is the only key that bajar accepts.
    prueba::FirmanteDePrueba firmante;
    prueba::ServiciosDePrueba s;
};

TEST_F(BajarManifest, GuardaLosBytesExactosYElManifestLeido) {
    // Leading spaces and trailing newlines are signed and must come back untouched in `bytes`,
    // while the reader skips them.
    const std::string texto =
        "  " + con_bloques(fmt::format(R"({{"seq":1,"size":16,"hash":"{}"}})", kHash)) + "\n\n";
    publicar("d12/blocks/", texto);
    auto r = bajar("d12/blocks/");
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(r->bytes, texto);
    EXPECT_EQ(r->manifest.version, 3u);
    ASSERT_EQ(r->manifest.blocks.size(), 1u);
    EXPECT_EQ(r->manifest.blocks[0].seq, 1u);
    // On success each object is requested once, with no retry and no pause.
    EXPECT_EQ(srv.peticiones("d12/blocks/index.vk"), 1u);
    EXPECT_EQ(srv.peticiones("d12/blocks/index.vk.firma"), 1u);
    EXPECT_TRUE(s.reloj.pausas().empty());
}

// The manifest is fetched once, then the missing signature is tried 10 times: 11 requests in all,
// and 9 pauses between the 10 attempts.
TEST_F(BajarManifest, FirmaAusenteGastaSusReintentosDespuesDelManifest) {
    srv.poner("blocks/index.vk", con_bloques(""));
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "descargar la firma del manifest del repo: blocks/index.vk.firma: agotados 10 "
              "intentos: blocks/index.vk.firma: HTTP 404 Not Found");
    const auto peticiones = srv.registro();
    ASSERT_EQ(peticiones.size(), 11u);
    EXPECT_EQ(peticiones[0].ruta, "blocks/index.vk");
    for (std::size_t i = 1; i < peticiones.size(); ++i) {
        EXPECT_EQ(peticiones[i].ruta, "blocks/index.vk.firma");
    }
    EXPECT_EQ(s.reloj.pausas().size(), 9u);  // waited on the test clock only
}

TEST_F(BajarManifest, ManifestAusenteNoPideLaFirma) {
    // The signature is present but never asked for, so the manifest is fetched first and its
    // failure ends the download.
    srv.poner("blocks/index.vk.firma", std::string(64, 'f'));
    srv.programar("blocks/index.vk", {.estado = 404}, 10);
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "descargar el manifest del repo: blocks/index.vk: agotados 10 intentos: "
              "blocks/index.vk: HTTP 404 Not Found");
    EXPECT_EQ(srv.peticiones("blocks/index.vk.firma"), 0u);
}

TEST_F(BajarManifest, FirmaDeOtraClaveOMalFormada) {
    const std::string texto = con_bloques("");
    prueba::FirmanteDePrueba otra;
    srv.poner("blocks/index.vk", texto);
    // A valid signature made with another key.
    srv.poner("blocks/index.vk.firma", otra.firmar(texto));
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "el manifest del repo no está firmado por nosotros: la FIRMA NO CORRESPONDE: el "
              "fichero no es el que publicamos");

    // Signed over other bytes: a changed manifest does not pass with the old signature.
    srv.poner("blocks/index.vk.firma", firmante.firmar(texto));
    // One extra byte in the manifest is enough to break the old signature.
    srv.poner("blocks/index.vk", texto + " ");
    r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corto(), "el manifest del repo no está firmado por nosotros");

    srv.poner("blocks/index.vk", texto);
    // A signature is 64 bytes: anything longer is refused as it arrives, before any check.
    srv.poner("blocks/index.vk.firma", firmante.firmar(texto) + "\n");
    r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "descargar la firma del manifest del repo: blocks/index.vk.firma: agotados 10 "
              "intentos: blocks/index.vk.firma: el servidor anuncia 65 bytes y el máximo es 64");
    // 63 bytes get through the download, which only caps the size, but fail the length check of
    // verification with a different message from the 65-byte case.
    srv.poner("blocks/index.vk.firma", firmante.firmar(texto).substr(1));
    r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "el manifest del repo no está firmado por nosotros: la firma mide 63 bytes y debe "
              "medir 64");
}

TEST_F(BajarManifest, FirmadoPeroIlegibleONoSeguro) {
    // The signature is valid, so the failure comes later, from parsing, and the reader's message
    // appears under the download's "parsear" context.
    publicar("blocks/",
             con_bloques(fmt::format(R"({{"seq":4294967296,"size":1,"hash":"{}"}})", kHash)));
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "parsear el manifest del repo: blocks[0].seq: se esperaba un entero sin signo de 32 "
              "bits");

    // "blocks" comes before "files" here; member order is free, and the drive-letter rule applies
    // after a valid signature.
    publicar("blocks/", R"({"version":1,"block_size":1,"total_size":1,"blocks":[],)"
                        R"("files":[{"path":"C:x","offset":0,"size":1,"hash":""}]})");
    r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "parsear el manifest del repo: manifest inseguro: ruta con letra de unidad no "
              "permitida en el manifest: \"C:x\"");
}

}  // namespace
}  // namespace vk
