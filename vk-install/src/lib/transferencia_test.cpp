#include "lib/transferencia.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/progreso_de_prueba.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "bloques/copia_local.hpp"
#include "origen/descarga.hpp"
#include "plataforma/nombres.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

// The names in the block store, sorted.
std::set<std::string> nombres_en(const fs::path& carpeta) {
    std::set<std::string> salida;
    for (const auto& e : fs::directory_iterator(carpeta_bloques(carpeta))) {
        salida.insert(e.path().filename().string());
    }
    return salida;
}

class TransferirBloques : public ::testing::Test {
  protected:
    TransferirBloques() : origen(*crear_origen(srv.base())) {}

    Repo repo() const { return prueba::repo_de_prueba(dir.ruta(), origen); }
    Resultado<void> transferir(const Plan& plan) {
        return transferir_bloques(repo(), plan, contador, total, progreso, s.servicios());
    }

    prueba::CarpetaTemporal dir;
    prueba::ServiciosDePrueba s;
    prueba::ProgresoDePrueba progreso;
    std::atomic<std::uint64_t> contador{0};
    std::uint64_t total = 0;
    prueba::ServidorPrueba srv;
    prueba::DepositoDePrueba deposito{srv};
    Origen origen;
};

TEST_F(TransferirBloques, TodosLlegan) {
    deposito.bloques(10, 70'000);
    const Plan plan = deposito.plan(3);
    total = deposito.tamanos();

    ASSERT_TRUE(transferir(plan));
    for (std::uint32_t n = 0; n < 10; ++n) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
    }
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), plan.manifest_bytes);
    EXPECT_EQ(contador, total);
    // The ticker reported against the total and was stopped and joined before the step
    // returned: nothing comes after.
    const auto eventos = progreso.eventos();
    ASSERT_FALSE(eventos.empty());
    for (const auto& e : eventos) {
        EXPECT_EQ(e.fase, "blocks");
        EXPECT_EQ(e.total, total);
        EXPECT_LE(e.bajado, total);
    }
    const std::size_t vistos = progreso.eventos().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(progreso.eventos().size(), vistos);
}

// One block that never arrives: every other one still does and stays; the step fails with
// that block's number, writes no copy of the manifest and prunes nothing. A store change
// removed the earlier copy first, so none is left.
TEST_F(TransferirBloques, DiezBloquesYElTresFallaParaSiempre) {
    deposito.bloques(10, 70'000);
    Plan plan = deposito.plan(3);
    plan.almacen_cambio = true;
    ASSERT_TRUE(guardar_manifest_local(dir.ruta(), "{\"copia\":\"anterior\"}"));
    escribir_archivo(ruta_bloque_local(dir.ruta(), 42), "de otra versión");
    srv.programar_siempre(deposito.key(3), {.estado = 404});

    auto r = transferir(plan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corto(), "bloque 3");
    EXPECT_EQ(r.error().completo(),
              "bloque 3: blocks/00000003.vkb: agotados 10 intentos: blocks/00000003.vkb: HTTP "
              "404 Not Found");
    for (std::uint32_t n = 0; n < 10; ++n) {
        if (n == 3) continue;
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
    }
    EXPECT_FALSE(fs::exists(ruta_bloque_local(dir.ruta(), 3)));
    EXPECT_FALSE(fs::exists(ruta_manifest_local(dir.ruta())));
    // The store changed: the old store's block files went with its copy.
    EXPECT_FALSE(fs::exists(ruta_bloque_local(dir.ruta(), 42)));
    EXPECT_EQ(srv.peticiones(deposito.key(3)), 10u);
    EXPECT_EQ(contador, deposito.tamanos() - deposito.ref(3).size);
    // The retry policy's notices went to the sink, one per failed attempt. (The test clock is
    // shared: block 3's waits move it for the other transfers too, which may then see a
    // "slow" connection and reconnect; only block 3's notices are counted.)
    auto avisos = progreso.avisos();
    std::erase_if(avisos,
                  [](const std::string& a) { return !a.starts_with("blocks/00000003.vkb"); });
    ASSERT_EQ(avisos.size(), 10u) << ::testing::PrintToString(progreso.avisos());
    EXPECT_TRUE(avisos[0].starts_with("blocks/00000003.vkb: reintentando (1/10) \u2014 "))
        << avisos[0];
}

// Two blocks that fail: the one whose download ended first is reported, not the first listed.
TEST_F(TransferirBloques, DeDosFallosCuentaElQueTerminoPrimero) {
    deposito.bloques(6, 1'000);
    srv.programar_siempre(deposito.key(1), {.estado = 503, .retraso_cabeceras = 40ms});
    srv.programar_siempre(deposito.key(4), {.estado = 404});

    auto r = transferir(deposito.plan(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().corto(), "bloque 4");
    EXPECT_EQ(srv.peticiones(deposito.key(1)), 10u);  // ran to its end all the same
    for (std::uint32_t n : {0u, 2u, 3u, 5u}) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
    }
}

// Partial files that already hold a whole block (the last run ended before their rename): the
// right one is put in place without a request, the one with a wrong byte fetched again from
// byte 0; the counter ends at exactly the blocks' bytes.
TEST_F(TransferirBloques, ParcialesCompletosDeUnaEjecucionAnterior) {
    deposito.bloques(3, 40'000);
    std::string malo = deposito.contenido(2);
    malo[123] ^= 1;
    escribir_archivo(ruta_parcial(ruta_bloque_local(dir.ruta(), 1), deposito.ref(1).hash),
                     deposito.contenido(1));
    escribir_archivo(ruta_parcial(ruta_bloque_local(dir.ruta(), 2), deposito.ref(2).hash), malo);

    ASSERT_TRUE(transferir(deposito.plan(1)));
    EXPECT_EQ(srv.peticiones(deposito.key(1)), 0u);
    ASSERT_EQ(srv.registro(deposito.key(2)).size(), 1u);
    EXPECT_FALSE(srv.registro(deposito.key(2))[0].cabecera("Range"));
    for (std::uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
    }
    EXPECT_EQ(contador, deposito.tamanos());
    EXPECT_EQ(nombres_en(dir.ruta()),
              (std::set<std::string>{"00000000.vkb", "00000001.vkb", "00000002.vkb", "index.vk"}));
}

TEST_F(TransferirBloques, SinBloquesQueBajarEscribeLaCopiaYPoda) {
    deposito.bloques(2, 100);
    Plan plan = deposito.plan(9);
    plan.bloques_faltantes.clear();
    escribir_archivo(ruta_bloque_local(dir.ruta(), 0), deposito.contenido(0));
    escribir_archivo(ruta_bloque_local(dir.ruta(), 1), deposito.contenido(1));
    escribir_archivo(ruta_bloque_local(dir.ruta(), 7), "sobra");
    escribir_archivo(carpeta_bloques(dir.ruta()) / "00000002.vkb.0123456789abcdef.part", "a");
    ASSERT_TRUE(guardar_manifest_local(dir.ruta(), "{\"copia\":\"anterior\"}"));

    ASSERT_TRUE(transferir(plan));
    EXPECT_EQ(leer_bytes_manifest_local(dir.ruta()), plan.manifest_bytes);
    EXPECT_EQ(nombres_en(dir.ruta()),
              (std::set<std::string>{"00000000.vkb", "00000001.vkb", "index.vk"}));
    EXPECT_TRUE(srv.registro().empty());
}

// After a change of block store, the old store's block files go before its copy: an
// interrupted run then leaves either the old copy (the next plan sees the change again) or
// only blocks that arrived verified from the new store, never an old block of the right size
// that a plan without a copy would take for the new one.
TEST_F(TransferirBloques, CambioDeAlmacenInterrumpidoNoDejaBloquesViejos) {
    deposito.bloques(4, 1'000);
    Plan plan = deposito.plan(2);
    plan.almacen_cambio = true;
    for (std::uint32_t n = 0; n < 4; ++n) {
        escribir_archivo(ruta_bloque_local(dir.ruta(), n), std::string(deposito.ref(n).size, 'v'));
    }
    escribir_archivo(carpeta_bloques(dir.ruta()) / "00000002.vkb.0123456789abcdef.part", "v");
    escribir_archivo(carpeta_bloques(dir.ruta()) / "notas.txt", "del jugador");
    ASSERT_TRUE(guardar_manifest_local(dir.ruta(), "{\"almacen\":\"viejo\"}"));
    srv.programar_siempre(deposito.key(2), {.estado = 404});

    ASSERT_FALSE(transferir(plan));
    EXPECT_FALSE(fs::exists(ruta_manifest_local(dir.ruta())));
    for (std::uint32_t n : {0u, 1u, 3u}) {
        EXPECT_EQ(leer_archivo(ruta_bloque_local(dir.ruta(), n)), deposito.contenido(n)) << n;
    }
    EXPECT_EQ(nombres_en(dir.ruta()),
              (std::set<std::string>{"00000000.vkb", "00000001.vkb", "00000003.vkb", "notas.txt"}));
}

TEST(VaciarBloques, QuitaBloquesYParcialesNadaMas) {
    prueba::CarpetaTemporal dir;
    EXPECT_TRUE(vaciar_bloques(dir.ruta()));  // no block store yet: nothing to remove
    escribir_archivo(ruta_bloque_local(dir.ruta(), 5), "b");
    escribir_archivo(carpeta_bloques(dir.ruta()) / "x.part", "p");
    escribir_archivo(carpeta_bloques(dir.ruta()) / "index.vk", "{}");
    escribir_archivo(carpeta_bloques(dir.ruta()) / "OTRO.VKB", "o");
    ASSERT_TRUE(vaciar_bloques(dir.ruta()));
    // On a file system that ignores case (Windows), OTRO.VKB is a block file's name too.
    const std::set<std::string> quedan = kMayusculasDistinguenNombres
                                             ? std::set<std::string>{"OTRO.VKB", "index.vk"}
                                             : std::set<std::string>{"index.vk"};
    EXPECT_EQ(nombres_en(dir.ruta()), quedan);

    // A folder named like a block cannot go: the step says so instead of going on.
    fs::create_directories(ruta_bloque_local(dir.ruta(), 6) / "dentro");
    auto r = vaciar_bloques(dir.ruta());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("borrar 00000006.vkb: ")) << r.error().completo();
}

// The server holds every answer until the test lets it go, and counts the requests it holds.
class EnVuelo : public TransferirBloques {
  protected:
    ~EnVuelo() override { liberar_todos(); }

    void retener(std::uint32_t n) {
        deposito.bloques(n, 2'000);
        for (std::uint32_t k = 0; k < n; ++k) {
            srv.responder(deposito.key(k),
                          [this, k](const httplib::Request&, httplib::Response& res) {
                              std::unique_lock bloqueo(mutex);
                              llegadas.push_back(k);
                              maximo = std::max(maximo, ++en_vuelo);
                              cambio.notify_all();
                              cambio.wait(bloqueo, [&] { return todos || liberados.contains(k); });
                              --en_vuelo;
                              res.set_content(deposito.contenido(k), "application/octet-stream");
                          });
        }
    }
    // Waits until `n` requests have arrived (false after 10 s).
    bool esperar_llegadas(std::size_t n) {
        std::unique_lock bloqueo(mutex);
        return cambio.wait_for(bloqueo, 10s, [&] { return llegadas.size() >= n; });
    }
    void liberar(std::uint32_t k) {
        std::lock_guard bloqueo(mutex);
        liberados.insert(k);
        cambio.notify_all();
    }
    void liberar_todos() {
        std::lock_guard bloqueo(mutex);
        todos = true;
        cambio.notify_all();
    }
    std::vector<std::uint32_t> vistas() {
        std::lock_guard bloqueo(mutex);
        return llegadas;
    }

    std::mutex mutex;
    std::condition_variable cambio;
    std::vector<std::uint32_t> llegadas;
    std::set<std::uint32_t> liberados;
    bool todos = false;
    int en_vuelo = 0;
    int maximo = 0;
};

TEST_F(EnVuelo, NuncaMasDeCuatroYElSiguienteEnOrdenCuandoUnoTermina) {
    retener(10);
    const Plan plan = deposito.plan(1);
    Resultado<void> r;
    std::thread paso([&] { r = transferir(plan); });
    // Whatever happens below, every held answer goes and the step ends before the test does.
    auto terminar = [&] {
        liberar_todos();
        if (paso.joinable()) paso.join();
    };
    struct AlSalir {
        std::function<void()> f;
        ~AlSalir() { f(); }
    } al_salir{terminar};

    ASSERT_TRUE(esperar_llegadas(4));
    std::this_thread::sleep_for(100ms);  // room for a fifth that must not come
    auto v = vistas();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(std::set<std::uint32_t>(v.begin(), v.end()), (std::set<std::uint32_t>{0, 1, 2, 3}));

    liberar(2);
    ASSERT_TRUE(esperar_llegadas(5));
    std::this_thread::sleep_for(50ms);
    v = vistas();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[4], 4u);

    terminar();
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(maximo, 4);
    EXPECT_EQ(vistas().size(), 10u);
    EXPECT_EQ(contador, deposito.tamanos());
}

TEST(PodarBloques, QuitaLoQueElManifestNoNombra) {
    struct Caso {
        const char* nombre;
        bool queda_con_bloques;  // the manifest lists blocks 1 and 2
        bool queda_sin_bloques;  // the manifest lists no block
    };
    Caso casos[] = {
        {"00000001.vkb", true, false},    {"00000002.vkb", true, false},
        {"00000003.vkb", false, false},   {"1.vkb", false, false},  // not the name of block 1
        {"00000002.VKB", true, true},     {"00000001.vkb.0123456789abcdef.part", false, false},
        {"hub.part", false, false},       {"00000001.vkb.PART", true, true},
        {"00000001.vkb.old", true, true}, {"index.vk", true, true},
        {"notas.txt", true, true},
    };
    const Manifest con_bloques{
        .version = 1,
        .block_size = 4,
        .total_size = 8,
        .files = {},
        .blocks = {{1, 4, std::string(64, 'a')}, {2, 4, std::string(64, 'b')}},
        .almacen = std::nullopt};
    Manifest sin_bloques = con_bloques;
    sin_bloques.blocks.clear();
    if constexpr (!kMayusculasDistinguenNombres) {
        // One file with 00000002.vkb, a stale block when the manifest lists none; a partial
        // file whatever the case of its suffix.
        casos[4].queda_sin_bloques = false;
        casos[7] = {"00000001.vkb.PART", false, false};
    }

    for (const Manifest* m : {&con_bloques, static_cast<const Manifest*>(&sin_bloques)}) {
        prueba::CarpetaTemporal dir;
        for (const Caso& c : casos)
            escribir_archivo(carpeta_bloques(dir.ruta()) / c.nombre, "x");
        podar_bloques(dir.ruta(), *m);
        for (const Caso& c : casos) {
            const bool queda = m == &con_bloques ? c.queda_con_bloques : c.queda_sin_bloques;
            EXPECT_EQ(fs::exists(carpeta_bloques(dir.ruta()) / c.nombre), queda)
                << c.nombre << (m == &con_bloques ? " (con bloques)" : " (sin bloques)");
        }
    }

    // A store that does not exist is left alone.
    prueba::CarpetaTemporal vacia;
    podar_bloques(vacia / "no" / "existe", con_bloques);
    EXPECT_FALSE(fs::exists(vacia / "no"));
}

}  // namespace
}  // namespace vk
