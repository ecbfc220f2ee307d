/*
 * Tests the binaries half. Table tests cover parsing a HEAD answer's headers and the download
 * decision against files in a temporary folder. Whole runs of calcular_binarios go against a
 * loopback test server that serves objects, an optional bucket listing and a signed binaries
 * manifest. The Deposito fixture owns the server, the install folder and test services (clock and
 * log), and each call to calcular builds a fresh Repo over them, so a test sets the server up
 * before calling it. Tests that need the build's signing keys are skipped when those keys cannot
 * be loaded.
 */
#include "lib/plan_binarios.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/citar.hpp"
#include "base/confianza.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::ServiciosDePrueba;
using prueba::ServidorPrueba;
using Nombres = std::vector<std::string>;

// Well-formed lower-case pins; the half only assigns pins and fetches no bodies, so their values
// never have to match what is served.
const std::string kPinA(64, 'a');
const std::string kPinB(64, 'b');

TEST(HuellaDeCabeceras, ContentLengthYETag) {
    struct Caso {
        std::optional<std::string> largo, etag;
        std::optional<Huella> esperado;
    };
    const std::uint64_t tope = std::numeric_limits<std::uint64_t>::max();
    // Each row holds Content-Length, ETag and the expected fingerprint: a bad Content-Length gives
    // nullopt whatever the ETag, while a bad ETag only empties the ETag.
    const Caso casos[] = {
        {"10", "\"abc\"", Huella{10, "abc"}},
        {"0", std::nullopt, Huella{0, ""}},
        {"+7", "abc", Huella{7, "abc"}},
        {"18446744073709551615", "\"\"\"x\"\"", Huella{tope, "x"}},
        {"007", "W/\"v1\"", Huella{7, "W/\"v1"}},
        {"10", "\"\"", Huella{10, ""}},
        {"10", "\"a\tb\"", Huella{10, "a\tb"}},
        {"10", "\"caf\xC3\xA9\"", Huella{10, ""}},
        {"10", std::string("\"a\x01\""), Huella{10, ""}},
        {std::nullopt, "\"abc\"", std::nullopt},
        {"", "\"abc\"", std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1 0", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"\xEF\xBC\x91", std::nullopt, std::nullopt},  // a full-width digit one
    };
    for (const auto& c : casos) {
        Cabeceras h;
        // An unrelated header is present, so each lookup must pick the right one.
        h.agregar("Accept-Ranges", "bytes");
        // Lower-case and mixed-case header names check that huella_de_cabeceras finds them anyway.
        if (c.largo) h.agregar("content-length", *c.largo);
        if (c.etag) h.agregar("Etag", *c.etag);
        EXPECT_EQ(huella_de_cabeceras(h), c.esperado)
            << c.largo.value_or("(sin)") << " " << c.etag.value_or("(sin)");
    }
}

TEST(HaceFaltaActualizar, Tabla) {
    CarpetaTemporal tmp;
    // hub.exe holds 10 bytes, wndpos.dat holds 4 bytes in a subfolder, and carpeta.dll is a
    // directory, so file_size fails on it.
    escribir_archivo(tmp / "hub.exe", std::string(10, 'h'));
    escribir_archivo(tmp / "setting" / "wndpos.dat", std::string(4, 'w'));
    fs::create_directories(tmp / "carpeta.dll");

    struct Caso {
        const char* que;
        const char* nombre;
        Huella nueva;
        std::optional<Huella> registrada;
        bool esperado;
    };
    // Example: "solo una ETag y registrado 0" has one ETag empty, so the size rule decides, and a
    // recorded 0 means a download.
    const Caso casos[] = {
        {"al día por ETag y tamaño", "hub.exe", {10, "e1"}, Huella{10, "e1"}, false},
        {"ruta con carpeta", "setting/wndpos.dat", {4, "e"}, Huella{4, "e"}, false},
        {"el fichero no existe", "vkrt.dll", {10, "e1"}, Huella{10, "e1"}, true},
        {"una carpeta no es un fichero", "carpeta.dll", {10, "e1"}, Huella{10, "e1"}, true},
        {"sin huella registrada", "hub.exe", {10, "e1"}, std::nullopt, true},
        {"el tamaño en disco no es el publicado", "hub.exe", {11, "e1"}, Huella{11, "e1"}, true},
        {"publicado 0: el disco no cuenta", "hub.exe", {0, "e1"}, Huella{0, "e1"}, false},
        {"ETags distintas", "hub.exe", {10, "e2"}, Huella{10, "e1"}, true},
        {"ETags distintas solo en mayúsculas", "hub.exe", {10, "E1"}, Huella{10, "e1"}, true},
        {"sin ETags, tamaños iguales", "hub.exe", {10, ""}, Huella{10, ""}, false},
        {"sin ETags, registrado 0", "hub.exe", {0, ""}, Huella{0, ""}, true},
        {"sin ETags, tamaños distintos", "hub.exe", {10, ""}, Huella{9, ""}, true},
        {"solo la nueva con ETag", "hub.exe", {10, "e1"}, Huella{10, ""}, false},
        {"solo la registrada con ETag", "hub.exe", {10, ""}, Huella{10, "e1"}, false},
        {"solo una ETag y registrado 0", "hub.exe", {10, "e1"}, Huella{0, ""}, true},
    };
    for (const auto& c : casos) {
        // A row without a recorded fingerprint passes null, as calcular_binarios does when the
        // name is not recorded.
        const Huella* r = c.registrada ? &*c.registrada : nullptr;
        EXPECT_EQ(hace_falta_actualizar(tmp.ruta(), c.nombre, c.nueva, r), c.esperado) << c.que;
    }
}

// The CI key of the build, to sign the manifests the depot publishes.
struct ConClaveCi : ::testing::Test {
    // de_la_compilacion gives nullopt without the development keys, and tests that need ci skip
    // then.
    std::optional<prueba::FirmanteDePrueba> ci = prueba::FirmanteDePrueba::de_la_compilacion("ci");
    std::optional<prueba::FirmanteDePrueba> repo =
        prueba::FirmanteDePrueba::de_la_compilacion("repo");
};

// --- The whole binaries half against a loopback depot ---------------------------------------

// A depot that lists `keys` (or answers 404 to the listing when none are given) and serves the
// objects put in it.
struct Deposito : ConClaveCi {
    ServidorPrueba srv;
    CarpetaTemporal tmp;
    ServiciosDePrueba s;

    void listar(Nombres keys) {
        // Answers the empty path, the listing request, with a single non-truncated
        // ListBucketResult; the keys are written exactly as given.
        srv.responder("", [keys](const httplib::Request&, httplib::Response& res) {
            std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
            for (const auto& k : keys)
                xml += "<Contents><Key>" + k + "</Key></Contents>";
            res.set_content(xml + "</ListBucketResult>", "application/xml");
        });
    }
    void publicar_manifiesto(std::string_view bytes, const prueba::FirmanteDePrueba& clave) {
        // The signature covers the exact bytes served as binarios.json.
        srv.poner("binarios.json", std::string(bytes));
        srv.poner("binarios.json.firma", clave.firmar(bytes));
    }
    MitadBinarios calcular(const std::optional<Marcador>& registro = std::nullopt,
                           bool con_manifiesto = true) {
        auto depot = crear_origen(srv.base());
        EXPECT_TRUE(depot);
        Repo repo;
        repo.carpeta = tmp.ruta();
        repo.depot = *depot;
        repo.manifiesto_binarios = con_manifiesto;
        return calcular_binarios(repo, registro, s.servicios());
    }
};

Nombres nombres_de(const MitadBinarios& m) {
    Nombres n;
    for (const auto& b : m.binarios_por_bajar)
        n.push_back(b.nombre);
    return n;
}

const BinarioPorBajar* buscar(const MitadBinarios& m, std::string_view nombre) {
    for (const auto& b : m.binarios_por_bajar) {
        if (b.nombre == nombre) return &b;
    }
    return nullptr;
}

TEST_F(Deposito, SinListadoSeCompruebanLosNombresPorDefecto) {
    srv.poner("vkrt.dll", "vkrt");
    srv.poner("Vorn & Kethe.exe", "juego");
    srv.poner("setting/wndpos.dat", "wnd");
    srv.poner("hub.exe", "hub");
    // No listing is registered, so the listing request gets a 404 and the default names are used.
    const MitadBinarios m = calcular(std::nullopt, false);

    // Without the manifest only the compiled-in pins apply: the other defaults are never asked
    // for, and are reported as not published.
    EXPECT_EQ(nombres_de(m), (Nombres{"vkrt.dll", "hub.exe"}));
    EXPECT_EQ(m.no_publicados,
              (Nombres{"ArchiveManager.dll", "d3d9.dll", "vk-ui.dll", "rasterlib.dll",
                       "Vorn & Kethe.exe", "VornAndKethe.ico", "clientcfg.dat",
                       "setting/ChatBlockList.dat", "setting/QuickSlotOption.dat",
                       "setting/OptionSet.dat", "setting/wndpos.dat", "vk-session.exe"}));
    // One HEAD per pinned name, no manifest asked for with the switch off.
    for (const auto& p : srv.registro()) {
        // The listing is the only request with an empty path.
        if (p.ruta.empty()) continue;  // the listing
        EXPECT_EQ(p.metodo, "HEAD") << p.ruta;
    }
    // One listing request plus six HEADs for the six pinned names: two are served and four are not
    // found, and those four end up in no_publicados without a notice.
    EXPECT_EQ(srv.registro().size(), 1u + 6u);
    EXPECT_EQ(srv.peticiones("Vorn & Kethe.exe"), 0u);
    EXPECT_EQ(srv.peticiones("setting/wndpos.dat"), 0u);
    EXPECT_EQ(srv.peticiones("binarios.json"), 0u);
    // One notice per name left out.
    ASSERT_EQ(m.avisos.size(), 8u);
    EXPECT_EQ(m.avisos[0],
              "\"rasterlib.dll\" no se instala: ninguna fuente verificada da su BLAKE3");

    // Fingerprint from the HEAD: the size and the ETag without its quotes.
    const BinarioPorBajar* hub = buscar(m, "hub.exe");
    ASSERT_NE(hub, nullptr);
    // The size comes from the 3-byte body "hub"; the test server's ETag, with its quotes removed,
    // is 16 characters long.
    EXPECT_EQ(hub->huella.tam, 3u);
    EXPECT_EQ(hub->huella.etag.size(), 16u);
    EXPECT_EQ(hub->huella.etag.find('"'), std::string::npos);
    EXPECT_EQ(hub->pin, std::string(*pin_fijo("hub.exe")));
    EXPECT_EQ(buscar(m, "vkrt.dll")->pin, std::string(*pin_fijo("vkrt.dll")));
}

TEST_F(Deposito, ElListadoDecideLosNombres) {
    // Only hub.exe and vkrt.dll among these keys come through; vk-session.exe is requested though
    // it is not listed.
    listar({"hub.exe", "Blocks/x.bin", "Temp/log.txt", "data.PK2", "Index.vk", "sub/",
            "binarios.json", "d12/blocks/00000000.vkb", "vkrt.dll"});
    srv.poner("hub.exe", "hub");
    srv.poner("vkrt.dll", "vkrt");
    srv.poner("vk-session.exe", "sesion");
    const MitadBinarios m = calcular(std::nullopt, false);
    EXPECT_EQ(nombres_de(m), (Nombres{"hub.exe", "vkrt.dll", "vk-session.exe"}));
    EXPECT_TRUE(m.no_publicados.empty());
    EXPECT_TRUE(m.avisos.empty());
    EXPECT_EQ(srv.peticiones("Blocks/x.bin"), 0u);
    EXPECT_EQ(srv.peticiones("d12/blocks/00000000.vkb"), 0u);
}

TEST_F(Deposito, RespuestasSinHuellaUsableNoEstanPublicadas) {
    // Needs ci to sign the manifest that pins the six names.
    if (!ci) GTEST_SKIP() << "sin las claves de desarrollo (VK_KEYS_DIR)";
    const Nombres listados = {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll", "f.dll"};
    listar({"a.dll", "b.dll", "c.dll", "d.dll", "e.dll", "f.dll", "hub.exe", "vk-session.exe"});
    std::string pines;
    for (const auto& n : listados)
        pines += fmt::format(R"({}"{}": "{}")", pines.empty() ? "" : ", ", n, kPinA);
    publicar_manifiesto(fmt::format(R"({{"pines": {{{}}}}})", pines), *ci);
    // a.dll: 404 (not put).
    srv.poner("b.dll", "b");
    // b.dll always answers 500, and the test checks below that no retry follows.
    srv.programar_siempre("b.dll", {.estado = 500});
    // c.dll: 200 without Content-Length (a chunked answer).
    srv.responder("c.dll", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [](std::size_t, httplib::DataSink& sink) {
                                             sink.done();
                                             return true;
                                         });
    });
    // d.dll: a Content-Length that is not a number (the client itself gives up on it).
    srv.responder("d.dll", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Length", "-1");
    });
    // e.dll: a redirect to a missing object.
    srv.responder("e.dll", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(srv.url("no-existe"));
    });
    // A zero Content-Length still makes a fingerprint, so f.dll is listed for download with tam 0.
    srv.poner("f.dll", "");  // an empty object is published: Content-Length 0
    srv.poner("hub.exe", "hub");
    srv.poner("vk-session.exe", "s");

    const MitadBinarios m = calcular();
    EXPECT_EQ(m.no_publicados, (Nombres{"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}));
    EXPECT_EQ(nombres_de(m), (Nombres{"f.dll", "hub.exe", "vk-session.exe"}));
    EXPECT_EQ(buscar(m, "f.dll")->huella.tam, 0u);
    // Exactly one HEAD each, no retries.
    EXPECT_EQ(srv.peticiones("b.dll"), 1u);
    EXPECT_TRUE(s.bitacora.lineas().empty());
}

// A depot without the signing key: a junk signature, extra keys, names that alias others.
TEST_F(Deposito, SinFirmaValidaNadaSinPinSeBaja) {
    // The aliases here (upper case, trailing dot, an embedded NUL, a backslash path) must never be
    // requested.
    listar({"hub.exe", "Vorn & Kethe.exe", "rasterlib.dll", "evil.dll", "setting/evil.cfg",
            "HUB.EXE", "hub.exe.", std::string("hub.exe\0x", 9), "blocks\\00000000.vkb",
            "vornandkethe.exe", "vk-session.exe"});
    for (const char* n : {"hub.exe", "Vorn & Kethe.exe", "rasterlib.dll", "evil.dll",
                          "setting/evil.cfg", "vk-session.exe"}) {
        srv.poner(n, "el atacante");
    }
    srv.poner("binarios.json", R"({"pines": {"evil.dll": ")" + kPinA + R"("}})");
    // A 64-character junk signature makes the manifest published but refused, so only the
    // compiled-in pins apply.
    srv.poner("binarios.json.firma", std::string(64, 'x'));

    const MitadBinarios m = calcular();
    EXPECT_EQ(nombres_de(m), (Nombres{"hub.exe", "vk-session.exe"}));
    EXPECT_EQ(buscar(m, "hub.exe")->pin, std::string(*pin_fijo("hub.exe")));
    EXPECT_EQ(m.no_publicados,
              (Nombres{"Vorn & Kethe.exe", "rasterlib.dll", "evil.dll", "setting/evil.cfg"}));
    for (const char* n : {"Vorn & Kethe.exe", "rasterlib.dll", "evil.dll", "setting/evil.cfg",
                          "HUB.EXE", "hub.exe.", "vornandkethe.exe"}) {
        EXPECT_EQ(srv.peticiones(n), 0u) << n;
    }
    // Five notices: the refused manifest first, then one each for Vorn & Kethe.exe, rasterlib.dll,
    // evil.dll and setting/evil.cfg, in listing order.
    ASSERT_EQ(m.avisos.size(), 5u);
    EXPECT_TRUE(m.avisos[0].starts_with(
        "el manifiesto de binarios publicado no vale y se ignora (el manifiesto de binarios no "
        "lo firmó el CI: "))
        << m.avisos[0];
    EXPECT_EQ(m.avisos[3], "\"evil.dll\" no se instala: ninguna fuente verificada da su BLAKE3");
}

TEST_F(Deposito, LosAvisosDeNombresSinPinTienenTope) {
    Nombres keys;
    for (int i = 0; i < 500; ++i)
        keys.push_back(fmt::format("junk{}.dll", i));
    listar(keys);
    const MitadBinarios m = calcular(std::nullopt, false);
    // hub.exe and vk-session.exe are pinned but not served, so they are reported as not published
    // without a notice.
    EXPECT_EQ(m.no_publicados.size(), 500u + 2u);  // with hub.exe and vk-session.exe
    ASSERT_EQ(m.avisos.size(), kAvisosSinPin + 1);
    // 480 = 500 unpinned names minus the 20 notices that name one each.
    EXPECT_EQ(m.avisos.back(),
              "480 binario(s) más no se instalan: ninguna fuente verificada da su BLAKE3");
    // No HEAD for a name without a pin: only the two pinned names.
    EXPECT_EQ(srv.registro().size(), 1u + 2u);
}

TEST_F(Deposito, UnaETagEntreComillasEsLaMismaQueLaRegistradaSinEllas) {
    listar({"hub.exe", "vk-session.exe", "vkrt.dll"});
    for (const char* n : {"hub.exe", "vk-session.exe", "vkrt.dll"}) {
        srv.responder(n, [](const httplib::Request&, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            res.set_content("0123456789", "application/octet-stream");
        });
        escribir_archivo(tmp / n, "0123456789");
    }
    // hub.exe's record matches the quoted "v1" once quotes are stripped, vk-session.exe's recorded
    // "v0" differs, and vkrt.dll is not recorded at all.
    Marcador registro{.version = 1,
                      .binarios = {{"hub.exe", {10, "v1"}}, {"vk-session.exe", {10, "v0"}}}};
    const MitadBinarios m = calcular(registro, false);
    EXPECT_TRUE(m.no_publicados.empty());
    // hub.exe is current; the others changed or were never recorded.
    EXPECT_EQ(nombres_de(m), (Nombres{"vk-session.exe", "vkrt.dll"}));
    EXPECT_EQ(buscar(m, "vkrt.dll")->huella, (Huella{10, "v1"}));

    // A file deleted from the folder is fetched again though the record says it is current.
    fs::remove(tmp / "hub.exe");
    EXPECT_EQ(nombres_de(calcular(registro, false)),
              (Nombres{"hub.exe", "vk-session.exe", "vkrt.dll"}));
}

TEST_F(Deposito, LosPinesDelManifiestoMandanSobreLosCompilados) {
    if (!ci) GTEST_SKIP() << "sin las claves de desarrollo (VK_KEYS_DIR)";
    listar({"hub.exe", "rasterlib.dll", "vkrt.dll", "vk-session.exe"});
    for (const char* n : {"hub.exe", "rasterlib.dll", "vkrt.dll", "vk-session.exe"})
        srv.poner(n, n);
    publicar_manifiesto(
        fmt::format(R"({{"pines": {{"rasterlib.dll": "{}", "hub.exe": "{}"}}}})", kPinA, kPinB),
        *ci);

    const MitadBinarios m = calcular();
    // The download list follows the listing order; vkrt.dll and vk-session.exe are included
    // through their compiled-in pins.
    ASSERT_EQ(nombres_de(m), (Nombres{"hub.exe", "rasterlib.dll", "vkrt.dll", "vk-session.exe"}));
    EXPECT_EQ(buscar(m, "rasterlib.dll")->pin, kPinA);
    EXPECT_EQ(buscar(m, "hub.exe")->pin, kPinB);
    // Not in the manifest: the compiled-in pin.
    EXPECT_EQ(buscar(m, "vkrt.dll")->pin, std::string(*pin_fijo("vkrt.dll")));
    // Each object is requested once: retries happen only when an object is missing.
    EXPECT_EQ(srv.peticiones("binarios.json"), 1u);
    EXPECT_EQ(srv.peticiones("binarios.json.firma"), 1u);
}

TEST_F(Deposito, UnManifiestoInvalidoSeIgnoraEntero) {
    if (!ci) GTEST_SKIP() << "sin las claves de desarrollo (VK_KEYS_DIR)";
    listar({"hub.exe", "rasterlib.dll", "vk-session.exe"});
    for (const char* n : {"hub.exe", "rasterlib.dll", "vk-session.exe"})
        srv.poner(n, n);
    // Runs the half and expects the result with the build's pins only: the manifest is refused
    // with a notice, and rasterlib.dll is left out for want of a pin.
    const auto pines_por_defecto = [&] {
        const MitadBinarios m = calcular();
        ASSERT_EQ(nombres_de(m), (Nombres{"hub.exe", "vk-session.exe"}));
        EXPECT_EQ(buscar(m, "hub.exe")->pin, std::string(*pin_fijo("hub.exe")));
        // Without its pin, rasterlib.dll is not fetched: one notice for the manifest, one
        // for the name.
        EXPECT_EQ(m.no_publicados, (Nombres{"rasterlib.dll"}));
        ASSERT_EQ(m.avisos.size(), 2u);
        EXPECT_TRUE(m.avisos[0].starts_with("el manifiesto de binarios publicado no vale"))
            << m.avisos[0];
    };

    // The hub's pin in upper-case hex drops the rasterlib.dll pin with it.
    publicar_manifiesto(fmt::format(R"({{"pines": {{"rasterlib.dll": "{}", "hub.exe": "{}"}}}})",
                                    kPinA, std::string(64, 'B')),
                        *ci);
    pines_por_defecto();

    // Signed with the repository's key instead of the CI's.
    publicar_manifiesto(fmt::format(R"({{"pines": {{"rasterlib.dll": "{}"}}}})", kPinA), *repo);
    pines_por_defecto();

    // No signature published: its ten attempts, then on without a manifest.
    srv.quitar("binarios.json.firma");
    pines_por_defecto();
    // Two requests come from the two earlier runs, then ten attempts when the signature is
    // missing.
    EXPECT_EQ(srv.peticiones("binarios.json.firma"), 2u + 10u);
}

TEST_F(Deposito, SinManifiestoPublicadoSeGastanLosDiezIntentos) {
    srv.poner("hub.exe", "hub");
    const MitadBinarios m = calcular();
    // Ten attempts for the missing manifest, and no signature request after it.
    EXPECT_EQ(srv.peticiones("binarios.json"), 10u);
    EXPECT_EQ(srv.peticiones("binarios.json.firma"), 0u);
    // The retries wait on the test clock: 500ms, 1s, 2s, 4s, then 8s five times.
    EXPECT_EQ(s.reloj.pausas().size(), 9u);
    EXPECT_EQ(s.bitacora.lineas().size(), 9u);
    ASSERT_NE(buscar(m, "hub.exe"), nullptr);
    EXPECT_EQ(buscar(m, "hub.exe")->pin, std::string(*pin_fijo("hub.exe")));
    // Not published is not refused: no notice about the manifest.
    for (const auto& a : m.avisos)
        EXPECT_FALSE(a.starts_with("el manifiesto")) << a;
}

}  // namespace
}  // namespace vk
