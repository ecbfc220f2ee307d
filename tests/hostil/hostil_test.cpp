/*
 * Runs the planner and installer against `ServidorHostil` to check that a misbehaving object store
 * ends in an error with nothing wrong left on disk. The fixture serves a signed manifest of three
 * 64 KiB blocks, the blocks themselves and an empty listing, one request per connection; each test
 * then replaces the handlers of some keys. `plan_e_instala` runs `calcular_plan` and `instalar`
 * while timing them and reading peak memory from /proc. `comprobar` asserts the outcomes every
 * case shares: bounded time and memory, no files outside the install folder, and only verified
 * bytes at final names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/firmante_de_prueba.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_hostil.hpp"
#include "base/blake3.hpp"
#include "base/confianza.hpp"
#include "bloques/manifest.hpp"
#include "lib/instalacion.hpp"
#include "lib/plan.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::ServidorHostil;
using Conexion = ServidorHostil::Conexion;

constexpr std::size_t MiB = 1 << 20;
constexpr std::uint32_t kBloque = 65'536;
// Served under names that must never be installed; `comprobar` searches every final file for these
// bytes.
const std::string kAtacante = "bytes del atacante";

// The peak resident memory of this process since the last reset, in bytes.
std::size_t pico_de_memoria() {
    // Linux only: without /proc the loop finds nothing and returns 0.
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        // The line reads like "VmHWM:   123456 kB". stoull skips the spaces and stops at " kB",
        // and the kB count is turned into bytes.
        if (linea.starts_with("VmHWM:")) return std::stoull(linea.substr(6)) * 1024;
    }
    return 0;
}
// Starts measuring the peak afresh (writing 5 to clear_refs resets VmHWM).
void reiniciar_pico() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::size_t residente() {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.starts_with("VmRSS:")) return std::stoull(linea.substr(6)) * 1024;
    }
    return 0;
}

// E.g. cabeza(5) gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n".
// `extra` must end in "\r\n" to keep header lines apart.
std::string cabeza(std::size_t largo, std::string_view extra = "") {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
                       largo, extra);
}

std::string muestra(std::string_view nombre) {
    // A name always yields the same 2048 lines, so the bytes and their hash are fixed.
    std::string linea = fmt::format("Vorn & Kethe development build: {}\n", nombre);
    std::string s;
    for (int i = 0; i < 2048; ++i)
        s += linea;
    return s;
}

class Hostil : public ::testing::Test {
  protected:
    void SetUp() override {
        // A small game: three blocks, one file over them.
        std::string datos;
        // Block i is 65536 copies of 'a' + i, so blocks 0, 1 and 2 hold 'a', 'b' and 'c'.
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::string b(kBloque, static_cast<char>('a' + i));
            bloques[i] = b;
            datos += b;
        }
        poner_manifest(manifest_json());
        for (const auto& [seq, b] : bloques)
            servir_objeto(key_bloque("blocks/", seq), b);
        // The root key "" answers the listing, empty here, so only the manifest's blocks are
        // known.
        listar({});
        // Snapshot of what already existed in the temporary folder; `comprobar` allows exactly
        // these outside the install folder.
        antes_fuera = archivos_de(tmp.ruta());
    }

    // Without an argument it lists the three blocks with their real sizes and BLAKE3 hashes. A
    // test can pass its own body for the "blocks" array, and the one file still spans all three
    // blocks.
    std::string manifest_json(std::string_view bloques_json = "") const {
        std::string bs;
        if (bloques_json.empty()) {
            for (const auto& [seq, b] : bloques) {
                bs += fmt::format(R"({}{{"seq":{},"size":{},"hash":"{}"}})", bs.empty() ? "" : ",",
                                  seq, b.size(), blake3_hex(b));
            }
        } else {
            bs = bloques_json;
        }
        return fmt::format(
            R"({{"version":5,"block_size":{},"total_size":{},"files":[{{"path":"data/juego.dat",)"
            R"("offset":0,"size":{},"hash":"{}"}}],"blocks":[{}]}})",
            kBloque, 3 * kBloque, 3 * kBloque, std::string(64, '0'), bs);
    }
    void poner_manifest(const std::string& texto) {
        servir_objeto("blocks/index.vk", texto);
        // Signed by the same test signer whose public key `repo` passes as `clave`, so the
        // signature check passes and only the contents are under test.
        servir_objeto("blocks/index.vk.firma", firmante.firmar(texto));
    }
    // An honest answer: HEAD or GET, the whole object (a Range is answered with 200).
    void servir_objeto(const std::string& key, std::string contenido) {
        // `contenido` is copied into the handler so it lives on the connection thread; a later
        // call for the same key replaces the handler.
        srv.responder(key, [contenido](Conexion& c) {
            std::string r = cabeza(contenido.size());
            if (c.metodo() != "HEAD") r += contenido;
            c.enviar(r);
        });
    }
    void listar(std::vector<std::string> keys) {
        srv.responder("", [keys](Conexion& c) {
            std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
            for (const auto& k : keys)
                xml += "<Contents><Key>" + k + "</Key></Contents>";
            xml += "</ListBucketResult>";
            c.enviar(cabeza(xml.size()) + xml);
        });
    }

    Repo repo() {
        Repo r;
        r.carpeta = dir;
        r.depot = *crear_origen(srv.base());
        r.prefijo = "blocks/";
        r.clave = firmante.publica();
        r.manifiesto_binarios = true;
        return r;
    }

    struct Resultado {
        vk::Resultado<void> r;
        std::chrono::steady_clock::duration tiempo;
        std::size_t pico;  // bytes above the resident memory at the start
    };
    // The status query's plan and, when it is had, the install; timed and measured.
    Resultado plan_e_instala(bool instalar_tambien = true) {
        // The peak is reset and the resident baseline read before the work, so `pico` is what
        // planning and installing added.
        reiniciar_pico();
        const std::size_t base = residente();
        const auto inicio = std::chrono::steady_clock::now();
        const Repo rp = repo();
        auto plan = calcular_plan(rp, s.servicios());
        vk::Resultado<void> r;
        // A failed plan becomes the result and no install is tried.
        if (!plan) {
            r = fallo(plan.error());
        } else if (instalar_tambien) {
            r = instalar(rp, *plan, progreso, s.servicios());
        }
        const auto tiempo = std::chrono::steady_clock::now() - inicio;
        const std::size_t pico = pico_de_memoria();
        std::cerr << fmt::format(
            "[hostil] {}: {} ms, pico +{} MiB\n",
            ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            std::chrono::duration_cast<std::chrono::milliseconds>(tiempo).count(),
            (pico > base ? pico - base : 0) / MiB);
        return {std::move(r), tiempo, pico > base ? pico - base : 0};
    }

    static std::set<fs::path> archivos_de(const fs::path& raiz) {
        std::set<fs::path> out;
        std::error_code ec;
        // The error_code overloads turn a missing folder into an empty set instead of an
        // exception.
        for (auto it = fs::recursive_directory_iterator(raiz, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            out.insert(it->path());
        }
        return out;
    }

    // The three outcomes that matter, whatever the case.
    void comprobar(const Resultado& res, std::chrono::seconds tiempo_max = 30s) {
        EXPECT_LT(res.tiempo, tiempo_max);
        // The bound holds even while a handler streams hundreds of MiB.
        EXPECT_LT(res.pico, 64 * MiB);
        // Nothing outside the install folder.
        for (const fs::path& p : archivos_de(tmp.ruta())) {
            const bool dentro = p == dir || p.string().starts_with(dir.string() + "/");
            EXPECT_TRUE(dentro || antes_fuera.contains(p)) << p;
        }
        // Every file at a final name holds verified bytes.
        for (const fs::path& p : archivos_de(dir)) {
            if (!fs::is_regular_file(p)) continue;
            const std::string nombre = p.filename().string();
            // A partial block file may remain after a failure, but never with more than one block.
            if (nombre.ends_with(".part")) {
                EXPECT_LE(fs::file_size(p), kBloque) << p;
                continue;
            }
            const std::string rel = fs::relative(p, dir).generic_string();
            std::ifstream f(p, std::ios::binary);
            const std::string contenido((std::istreambuf_iterator<char>(f)), {});
            EXPECT_EQ(contenido.find(kAtacante), std::string::npos) << rel;
            if (rel.starts_with("blocks/") && rel.ends_with(".vkb")) {
                // Block files are named by number, e.g. "00000002.vkb" gives 2 (stoul stops at the
                // dot), and must hold exactly that block.
                const auto seq = static_cast<std::uint32_t>(std::stoul(nombre));
                EXPECT_EQ(contenido, bloques.at(seq)) << rel;
            } else if (rel != ".vk_install.json" && rel != "blocks/index.vk") {
                auto pin = pin_fijo(rel);
                ASSERT_TRUE(pin) << "sin pin: " << rel;
                EXPECT_EQ(blake3_hex(contenido), *pin) << rel;
            }
        }
    }

    prueba::CarpetaTemporal tmp;
    fs::path dir = tmp / "juego";
    std::set<fs::path> antes_fuera;
    prueba::ServiciosDePrueba s;
    prueba::ProgresoDePrueba progreso;
    prueba::FirmanteDePrueba firmante;
    std::map<std::uint32_t, std::string> bloques;
    ServidorHostil srv;  // last: stopped first
};

TEST_F(Hostil, FirmaBasuraClavesExtraYAlias) {
    // With deployment pins there are no samples to serve, so the test is skipped.
    if (!pines_de_desarrollo()) GTEST_SKIP() << "pines de despliegue: sin muestras";
    // Names that try case, a trailing dot or space, embedded NULs, backslashes or ".." to pass for
    // a pinned file or leave the folder; the std::string(..., 9) forms keep the NUL and what
    // follows it.
    const std::vector<std::string> keys = {"hub.exe",
                                           "Vorn & Kethe.exe",
                                           "rasterlib.dll",
                                           "evil.dll",
                                           "setting/evil.cfg",
                                           std::string("hub.exe\0x", 9),
                                           std::string("vkrt.dll\0", 9),
                                           "HUB.EXE",
                                           "hub.exe.",
                                           "hub.exe ",
                                           "blocks\\00000000.vkb",
                                           "d12\\blocks\\00000000.vkb",
                                           "vornandkethe.exe",
                                           "../fuera.dll",
                                           "a/../../fuera.dll",
                                           "con.dll",
                                           "vk-session.exe"};
    listar(keys);
    // Every listed key answers with `kAtacante`; the next two lines give two of them the real
    // samples instead.
    for (const std::string& k : keys)
        servir_objeto(k, kAtacante);
    servir_objeto("hub.exe", muestra("hub.exe"));
    servir_objeto("vk-session.exe", muestra("vk-session.exe"));
    // A binaries manifest pinning evil.dll, with a signature of junk that cannot verify, so its
    // pin must not count.
    servir_objeto("binarios.json", R"({"pines": {"evil.dll": ")" + std::string(64, 'a') + R"("}})");
    servir_objeto("binarios.json.firma", std::string(64, 'x'));

    const Resultado res = plan_e_instala();
    // Vorn & Kethe.exe has no pin from a verified source: the install says it is missing.
    ASSERT_FALSE(res.r);
    EXPECT_TRUE(res.r.error().completo().starts_with("el servidor de descargas no esta publicando"))
        << res.r.error().completo();
    comprobar(res);
    EXPECT_FALSE(fs::exists(dir / "evil.dll"));
    EXPECT_FALSE(fs::exists(dir / "setting"));
    // Zero requests: the unverified pin alone must not lead the client even to download the name.
    EXPECT_EQ(srv.peticiones("evil.dll"), 0u);
}

TEST_F(Hostil, BloqueConCuerpoSinFin) {
    srv.responder(key_bloque("blocks/", 1), [](Conexion& c) {
        // No Content-Length and Connection: close, so only the client can end the body by hanging
        // up; the loop stops at 512 MiB or when `enviar` fails.
        if (!c.enviar("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string trozo(64 * 1024, 'z');
        while (c.enviados() < 512 * MiB && c.enviar(trozo)) {
        }
    });
    const Resultado res = plan_e_instala();
    ASSERT_FALSE(res.r);
    EXPECT_NE(res.r.error().completo().find("el servidor manda más de los 65536 bytes"),
              std::string::npos)
        << res.r.error().completo();
    comprobar(res);
    EXPECT_LT(srv.enviados(), 64 * MiB);  // ten attempts of a block's size, and buffers
}

TEST_F(Hostil, BloqueQueMienteSobreSuLargo) {
    // Announces its size but sends other bytes of that size: the pin refuses them.
    srv.responder(key_bloque("blocks/", 2),
                  [](Conexion& c) { c.enviar(cabeza(kBloque) + std::string(kBloque, 'z')); });
    // Announces the right size, sends less and hangs up.
    srv.responder(key_bloque("blocks/", 0),
                  [](Conexion& c) { c.enviar(cabeza(kBloque) + std::string(100, 'a')); });
    // Both blocks must fail, and neither may appear under its final name.
    const Resultado res = plan_e_instala();
    ASSERT_FALSE(res.r);
    comprobar(res);
    EXPECT_FALSE(fs::exists(dir / "blocks" / "00000002.vkb"));
    EXPECT_FALSE(fs::exists(dir / "blocks" / "00000000.vkb"));
}

TEST_F(Hostil, ObjetosPequenosEnormesONSinFin) {
    // An index announced at 1 GiB is refused before its body is read.
    srv.responder("blocks/index.vk", [](Conexion& c) {
        // Announces 1073741824 bytes, over the 268435456 limit the expected error names; at most
        // 64 MiB of body follows.
        if (!c.enviar(cabeza(1ull << 30))) return;
        const std::string trozo(64 * 1024, '{');
        while (c.enviados() < 64 * MiB && c.enviar(trozo)) {
        }
    });
    // An endless listing page and a binaries manifest announced at 150 MB.
    srv.responder("", [](Conexion& c) {
        // No length, then 900-character keys until 256 MiB or until the client stops reading.
        if (!c.enviar("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<ListBucketResult>")) return;
        const std::string k = "<Contents><Key>" + std::string(900, 'k') + "</Key></Contents>";
        while (c.enviados() < 256 * MiB && c.enviar(k)) {
        }
    });
    srv.responder("binarios.json", [](Conexion& c) {
        if (!c.enviar(cabeza(150'000'000))) return;
        while (c.enviados() < 64 * MiB && c.enviar(std::string(64 * 1024, ' '))) {
        }
    });
    const Resultado res = plan_e_instala();
    ASSERT_FALSE(res.r);
    EXPECT_EQ(res.r.error().completo(),
              "descargar el manifest del repo: blocks/index.vk: agotados 10 intentos: "
              "blocks/index.vk: el servidor anuncia 1073741824 bytes y el máximo es 268435456");
    comprobar(res);

    // With an honest index, the endless listing and the oversized binaries manifest leave the
    // plan to the default names and the compiled-in pins.
    poner_manifest(manifest_json());
    // Plan only, with the hostile listing and binaries handlers still in place.
    const Resultado res2 = plan_e_instala(false);
    EXPECT_TRUE(res2.r);
    comprobar(res2);
}

TEST_F(Hostil, ManifestFirmadoConBloquesMalos) {
    // Even a signed manifest is checked: a hash that is not a digest names partial files, and a
    // block number given twice would send two transfers to one file.
    const std::string h = std::string(64, 'a');
    // The first hash is "../../../../x" plus 51 'a', 64 characters like a hex digest, so only its
    // content gives it away; the second array names block 0 twice.
    for (const auto& [bloques_json, error] : std::vector<std::pair<std::string, std::string>>{
             {fmt::format(R"({{"seq":0,"size":1,"hash":"../../../../x{}"}})", std::string(51, 'a')),
              "bloque 0: el hash"},
             {fmt::format(R"({{"seq":0,"size":1,"hash":"{}"}},{{"seq":0,"size":1,"hash":"{}"}})", h,
                          h),
              "el bloque 0 aparece más de una vez en el manifest"}}) {
        // Only the blocks array changes and the signature stays valid, so the refusal must come
        // from checking the contents.
        poner_manifest(manifest_json(bloques_json));
        const Resultado res = plan_e_instala();
        ASSERT_FALSE(res.r);
        EXPECT_NE(res.r.error().completo().find(error), std::string::npos)
            << res.r.error().completo();
        comprobar(res);
    }
}

}  // namespace
}  // namespace vk
