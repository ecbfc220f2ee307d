/*
 * Tests the retry policy against a local HTTP test server whose answers can be scripted per key
 * (status, cut responses, dripping bodies, delayed headers). The test services record log lines
 * and clock pauses instead of sleeping; one test uses the real clock to bound actual timing.
 * Further cases check the wording of pauses and notices, the request counts, and the resumable
 * budget arithmetic, driven by hand byte counts.
 */
#include "origen/reintentos.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_prueba.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::Conducta;
using prueba::ServiciosDePrueba;
using prueba::ServidorPrueba;

Origen origen_de(const ServidorPrueba& srv) {
    auto o = crear_origen(srv.base());
    // EXPECT rather than ASSERT, since ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(o);
    return *o;
}

// Converts millisecond literals into the clock's duration type, so they compare with the recorded
// pauses.
std::vector<Reloj::Duracion> pausas(std::initializer_list<std::chrono::milliseconds> ms) {
    return {ms.begin(), ms.end()};
}

TEST(Reintentos, TextoDeLaEspera) {
    EXPECT_EQ(texto_espera(500ms), "500ms");
    EXPECT_EQ(texto_espera(1s), "1s");
    EXPECT_EQ(texto_espera(8s), "8s");
    // 1500ms is not a whole second, so it stays in milliseconds.
    EXPECT_EQ(texto_espera(1500ms), "1500ms");
}

TEST(Reintentos, DiezIntentosContraUn404) {
    ServidorPrueba srv;
    auto origen = origen_de(srv);
    ServiciosDePrueba s;

    // The object was never put on the server, so every request gets a 404.
    auto r = bajar_objeto(origen, "blocks/index.vk", s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "blocks/index.vk: agotados 10 intentos: blocks/index.vk: HTTP 404 Not Found");
    EXPECT_EQ(srv.peticiones("blocks/index.vk"), 10u);

    const auto lineas = s.bitacora.lineas();
    // Ten requests but nine lines, because the tenth failure returns without logging. The pause
    // reaches the 8s cap at the fifth.
    ASSERT_EQ(lineas.size(), 9u);
    const char* esperas[] = {"500ms", "1s", "2s", "4s", "8s", "8s", "8s", "8s", "8s"};
    for (size_t i = 0; i < lineas.size(); ++i) {
        EXPECT_EQ(lineas[i], fmt::format("[install] blocks/index.vk: intento {}/10 falló "
                                         "(blocks/index.vk: HTTP 404 Not Found); reintento en {}",
                                         i + 1, esperas[i]));
    }
    EXPECT_EQ(s.reloj.pausas(), pausas({500ms, 1s, 2s, 4s, 8s, 8s, 8s, 8s, 8s}));
}

TEST(Reintentos, ExitoAlTercerIntento) {
    ServidorPrueba srv;
    srv.poner("index.vk.firma", "firma");
    // Scripted answers are used in order: a 503, then one that fails while the body is read. The
    // third request gets the stored object.
    srv.programar("index.vk.firma", {.estado = 503});
    srv.programar("index.vk.firma", {.cortar_tras = 2});
    auto origen = origen_de(srv);
    ServiciosDePrueba s;

    auto r = bajar_objeto(origen, "index.vk.firma", s.servicios());
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(*r, "firma");
    EXPECT_EQ(srv.peticiones("index.vk.firma"), 3u);
    const auto lineas = s.bitacora.lineas();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_EQ(lineas[0],
              "[install] index.vk.firma: intento 1/10 falló (index.vk.firma: HTTP 503 Service "
              "Unavailable); reintento en 500ms");
    // Only prefix and suffix are checked, because the middle is the HTTP client's own read error
    // text.
    EXPECT_TRUE(lineas[1].starts_with(
        "[install] index.vk.firma: intento 2/10 falló (leer index.vk.firma: "))
        << lineas[1];
    EXPECT_TRUE(lineas[1].ends_with("); reintento en 1s")) << lineas[1];
    EXPECT_EQ(s.reloj.pausas(), pausas({500ms, 1s}));
}

TEST(Reintentos, Cualquier2xxVale) {
    ServidorPrueba srv;
    for (int estado : {204, 206}) {
        // The handler is replaced on each pass, and the origin and services are rebuilt, so the
        // 204 and 206 cases share no recorded lines.
        srv.responder("o", [estado](const httplib::Request&, httplib::Response& res) {
            res.status = estado;
            if (estado != 204) res.set_content("parte", "application/octet-stream");
        });
        auto origen = origen_de(srv);
        ServiciosDePrueba s;
        auto r = bajar_objeto(origen, "o", s.servicios());
        ASSERT_TRUE(r) << estado;
        // A 204 carries no body, and an empty body is still success.
        EXPECT_EQ(*r, estado == 204 ? "" : "parte");
        EXPECT_TRUE(s.bitacora.lineas().empty());
    }
}

TEST(Reintentos, KeyInseguraSinPeticionNiLinea) {
    ServidorPrueba srv;
    auto origen = origen_de(srv);
    ServiciosDePrueba s;
    auto r = bajar_objeto(origen, "../x", s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), "key inseguro (traversal): \"../x\"");
    // Neither the server, the log nor the clock sees anything: the key is refused before the URL
    // exists.
    EXPECT_TRUE(srv.registro().empty());
    EXPECT_TRUE(s.bitacora.lineas().empty());
    EXPECT_TRUE(s.reloj.pausas().empty());
}

TEST(Reintentos, ElLimiteDelIntentoCubreElCuerpo) {
    ServidorPrueba srv;
    srv.poner("binarios.json", std::string(64, 'j'));
    // Headers at once, then the body too slowly for the attempt's limit; the next answer
    // is normal.
    srv.programar("binarios.json", {.goteo_bytes = 4, .goteo_pausa = 100ms});
    srv.programar("binarios.json", {.retraso_cabeceras = 2s});
    auto origen = origen_de(srv);
    ServiciosDePrueba s;
    // The 64 bytes drip 4 at a time, 100ms apart, which takes well over the 600ms limit, so the
    // first attempt fails while reading. The second waits 2s for headers and fails in GET. The
    // third is normal.
    auto r = bajar_objeto(origen, "binarios.json", s.servicios(), kTopeObjetoPequeno, 600ms);
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(*r, std::string(64, 'j'));
    const auto lineas = s.bitacora.lineas();
    ASSERT_EQ(lineas.size(), 2u);
    EXPECT_TRUE(lineas[0].starts_with(
        "[install] binarios.json: intento 1/10 falló (leer binarios.json: Operation timed out"))
        << lineas[0];
    EXPECT_TRUE(lineas[1].starts_with(
        "[install] binarios.json: intento 2/10 falló (GET binarios.json: Operation timed out"))
        << lineas[1];
}

TEST(Reintentos, ConElRelojDeVerdad) {
    ServidorPrueba srv;
    srv.poner("o", "ok");
    srv.programar("o", {.estado = 500});
    auto origen = origen_de(srv);
    prueba::BitacoraDePrueba bitacora;
    const auto inicio = std::chrono::steady_clock::now();
    // The real clock actually sleeps the single 500ms pause, so the run takes at least that long.
    // The 3s bound shows the pause is not longer than planned.
    auto r =
        bajar_objeto(origen, "o", Servicios{reloj_del_sistema(), bitacora, archivos_del_sistema()});
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    ASSERT_TRUE(r);
    EXPECT_EQ(bitacora.lineas().size(), 1u);
    EXPECT_GE(duracion, 500ms);
    EXPECT_LT(duracion, 3s);
}

// The resumable form's own steps, as the download drives them.
TEST(Reintentos, ReanudablePresupuestoYAvisos) {
    ServiciosDePrueba s;
    std::vector<std::string> avisos;
    Notificador notificar = [&](std::string_view t) { avisos.emplace_back(t); };
    EstadoReintento estado;
    const Error e("hub.exe: la conexion gotea");

    constexpr std::uint64_t MiB = 1 << 20;
    // With marca 0, 5 MiB resets the budget: notice 1/10, pause 500ms, marca = 5 MiB. 6 MiB is
    // under the 9 MiB threshold: notice 2/10, pause 1s. 10 MiB passes it and resets again: notice
    // 1/10, pause 500ms.
    for (std::uint64_t recibido : {5 * MiB, 6 * MiB, 10 * MiB}) {
        estado.recibido = recibido;
        ASSERT_TRUE(tras_fallo_reanudable(estado, "hub.exe", e, notificar, s.servicios()));
    }
    EXPECT_EQ(avisos, (std::vector<std::string>{
                          "hub.exe: reintentando (1/10) \u2014 hub.exe: la conexion gotea",
                          "hub.exe: reintentando (2/10) \u2014 hub.exe: la conexion gotea",
                          "hub.exe: reintentando (1/10) \u2014 hub.exe: la conexion gotea",
                      }));
    EXPECT_EQ(s.reloj.pausas(), pausas({500ms, 1s, 500ms}));
    EXPECT_EQ(estado.marca, 10 * MiB);

    // Without progress the budget runs out; the last notice shows 10 of 10.
    avisos.clear();
    Resultado<void> paso;
    int fallos = 0;
    do {
        paso = tras_fallo_reanudable(estado, "hub.exe", e, notificar, s.servicios());
        ++fallos;
    } while (paso);
    // intentos starts at 1. Nine more failures take it to 10, and the ninth call returns the
    // error.
    EXPECT_EQ(fallos, 9);  // one of the ten was already counted
    EXPECT_EQ(avisos.back(), "hub.exe: reintentando (10/10) \u2014 hub.exe: la conexion gotea");
    EXPECT_EQ(paso.error().completo(), "hub.exe: agotados 10 intentos: hub.exe: la conexion gotea");
    // 3 lines from the first part, plus 8 from the calls that succeeded in the loop.
    EXPECT_EQ(s.bitacora.lineas().size(), 11u);  // 3 + 8: the exhausting failure logs nothing

    // Without a notifier the steps are the same.
    EstadoReintento otro;
    // A default-constructed Notificador is empty, so the check in tras_fallo_reanudable skips it.
    ASSERT_TRUE(tras_fallo_reanudable(otro, "x", e, Notificador(), s.servicios()));
    EXPECT_EQ(otro.intentos, 1u);
}

TEST(Reintentos, PresupuestoJustoEnElUmbralYSaturado) {
    // The threshold is 100 + 4,194,304. recibido is one byte under it, so nothing resets until the
    // next line adds that byte.
    EstadoReintento e{.espera = 4s, .intentos = 3, .marca = 100, .recibido = 100 + 4'194'303};
    renovar_presupuesto(e);
    EXPECT_EQ(e.intentos, 3u);  // one byte short
    e.recibido += 1;
    renovar_presupuesto(e);
    EXPECT_EQ(e.intentos, 0u);
    EXPECT_EQ(e.espera, 500ms);
    EXPECT_EQ(e.marca, 100u + 4'194'304);

    // Near the top of the range the sum saturates instead of wrapping round to a small value.
    const auto tope = std::numeric_limits<std::uint64_t>::max();
    // marca is within 4 MiB of the top, so the threshold saturates to the maximum. max − 5 is not
    // enough, and only recibido == max resets the budget.
    EstadoReintento alto{.espera = 2s, .intentos = 5, .marca = tope - 10, .recibido = tope - 5};
    renovar_presupuesto(alto);
    EXPECT_EQ(alto.intentos, 5u);
    alto.recibido = tope;
    renovar_presupuesto(alto);
    EXPECT_EQ(alto.intentos, 0u);
}

}  // namespace
}  // namespace vk
