/*
 * Tests the client against a local test server and a hostile server that writes raw bytes.
 * Covered: status, headers and streamed bodies; Range handling; HEAD; obtener's 2xx-only body and
 * its cap; redirects; and the phase each failure is reported in. Also covered: callbacks and ticks
 * stopping transfers, the no-data read limit, connection reuse under concurrency, and slow
 * transfers not blocking others. Helpers build a client with the origin settings and run a
 * streamed GET that records what each callback saw.
 */
#include "origen/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "apoyo/entorno_temporal.hpp"
#include "apoyo/servidor_hostil.hpp"
#include "apoyo/servidor_prueba.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::Conducta;
using prueba::ServidorPrueba;
using Fase = FalloHttp::Fase;

std::shared_ptr<ClienteHttp> cliente(const OpcionesCliente& o = opciones_de_origen()) {
    auto c = ClienteHttp::crear(o);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(c.has_value());
    return *c;
}

// A streamed GET that gathers what the callbacks saw.
struct Recogida {
    std::vector<RespuestaHttp> respuestas;
    std::string cuerpo;
    // Always overwritten by get before a test reads it.
    ResultadoHttp<RespuestaHttp> resultado = std::unexpected(FalloHttp{Fase::peticion, Error("")});
};
// The callbacks capture r by reference; c.get runs synchronously, so r is complete before it is
// returned.
Recogida get(ClienteHttp& c, std::string url,
             std::vector<std::pair<std::string, std::string>> cabeceras = {},
             std::optional<std::chrono::milliseconds> limite = std::nullopt) {
    Recogida r;
    PeticionGet p;
    p.url = std::move(url);
    p.cabeceras = std::move(cabeceras);
    p.limite_total = limite;
    p.al_responder = [&](const RespuestaHttp& resp) -> Resultado<void> {
        r.respuestas.push_back(resp);
        return {};
    };
    p.al_recibir = [&](std::string_view trozo) -> Resultado<void> {
        r.cuerpo.append(trozo);
        return {};
    };
    r.resultado = c.get(p);
    return r;
}

// Byte i is 'a' + i % 26, so bytes 0, 26 and 52 are all 'a' while neighbouring bytes differ; a
// substring comparison therefore catches a body that starts at the wrong offset.
std::string objeto_de(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(Http, GetEntregaEstadoCabecerasYCuerpoEnTrozos) {
    ServidorPrueba srv;
    const std::string objeto = objeto_de(300'000);
    srv.poner("dir/a b.bin", objeto);
    auto c = cliente();

    // The space in the stored name is requested percent-encoded, so a match shows the path is
    // decoded before lookup.
    auto r = get(*c, srv.base() + "/dir/a%20b.bin");
    ASSERT_TRUE(r.resultado) << r.resultado.error().error.completo();
    EXPECT_EQ(r.resultado->estado, 200);
    ASSERT_EQ(r.respuestas.size(), 1u);
    EXPECT_EQ(r.cuerpo, objeto);
    const Cabeceras& cab = r.resultado->cabeceras;
    // The same value under two spellings shows header lookup ignores case.
    EXPECT_EQ(cab.buscar("content-length"), "300000");
    EXPECT_EQ(cab.buscar("CONTENT-LENGTH"), "300000");
    ASSERT_TRUE(cab.buscar("etag"));
    EXPECT_EQ(cab.buscar("ETag")->front(), '"');
    EXPECT_FALSE(cab.buscar("Content-Range"));
    EXPECT_EQ(srv.peticiones("dir/a b.bin"), 1u);
    // Nothing of our own is sent: no user-agent.
    EXPECT_FALSE(srv.registro()[0].cabecera("User-Agent"));
}

TEST(Http, RangeDelServidorDePrueba) {
    ServidorPrueba srv;
    const std::string objeto = objeto_de(1000);
    srv.poner("o", objeto);
    auto c = cliente();
    struct Caso {
        std::string range;
        int estado;
        std::string content_range;
        std::string cuerpo;
    };
    const Caso casos[] = {
        {"bytes=100-", 206, "bytes 100-999/1000", objeto.substr(100)},
        {"bytes=10-19", 206, "bytes 10-19/1000", objeto.substr(10, 10)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", objeto.substr(990)},  // clamped
        {"bytes=-5", 206, "bytes 995-999/1000", objeto.substr(995)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=4000-5000", 416, "bytes */1000", ""},
    };
    for (const Caso& k : casos) {
        auto r = get(*c, srv.url("o"), {{"Range", k.range}});
        ASSERT_TRUE(r.resultado) << k.range;
        EXPECT_EQ(r.resultado->estado, k.estado) << k.range;
        EXPECT_EQ(r.resultado->cabeceras.buscar("Content-Range"), k.content_range) << k.range;
        EXPECT_EQ(r.cuerpo, k.cuerpo) << k.range;
    }
    // The Range header went out as given.
    EXPECT_EQ(srv.registro("o")[0].cabecera("range"), "bytes=100-");

    // Scripted: a Range answered with the whole object, and a corrupted byte.
    srv.programar("o", {.ignorar_range = true, .corromper_byte = 3});
    auto r = get(*c, srv.url("o"), {{"Range", "bytes=100-"}});
    ASSERT_TRUE(r.resultado);
    EXPECT_EQ(r.resultado->estado, 200);
    ASSERT_EQ(r.cuerpo.size(), objeto.size());
    EXPECT_NE(r.cuerpo[3], objeto[3]);
    EXPECT_EQ(r.cuerpo.substr(4), objeto.substr(4));
}

TEST(Http, HeadDaEstadoYCabecerasSinCuerpo) {
    ServidorPrueba srv;
    srv.poner("hub.exe", objeto_de(4096));
    auto c = cliente();
    auto r = c->head(srv.url("hub.exe"), 5s);
    ASSERT_TRUE(r) << r.error().error.completo();
    EXPECT_EQ(r->estado, 200);
    EXPECT_EQ(r->cabeceras.buscar("Content-Length"), "4096");
    EXPECT_TRUE(r->cabeceras.buscar("etag"));
    EXPECT_EQ(srv.registro("hub.exe").at(0).metodo, "HEAD");

    // A 404 is still a successful result: a status code is never a failure of the request.
    auto falta = c->head(srv.url("no.exe"), 5s);
    ASSERT_TRUE(falta);
    EXPECT_EQ(falta->estado, 404);
}

TEST(Http, ObtenerLeeElCuerpoSoloCon2xx) {
    ServidorPrueba srv;
    srv.poner("m", "manifiesto");
    auto c = cliente();
    auto ok = c->obtener(srv.url("m"), 5s);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->estado, 200);
    EXPECT_EQ(ok->cuerpo, "manifiesto");

    // The 503 comes back as a value; obtener's internal stop at the headers is hidden from the
    // caller.
    srv.programar("m", {.estado = 503});
    auto mal = c->obtener(srv.url("m"), 5s);
    ASSERT_TRUE(mal);
    EXPECT_EQ(mal->estado, 503);
    EXPECT_EQ(mal->cuerpo, "");

    // An empty 2xx body is a body.
    srv.poner("vacio", "");
    // An empty 200 body is returned as success rather than mistaken for a missing body.
    auto vacio = c->obtener(srv.url("vacio"), 5s);
    ASSERT_TRUE(vacio);
    EXPECT_EQ(vacio->estado, 200);
    EXPECT_EQ(vacio->cuerpo, "");
}

TEST(Http, SigueRedirecciones) {
    ServidorPrueba srv;
    srv.poner("nuevo", "contenido");
    // The 302 has a body of its own; the expected body shows it never reaches al_recibir.
    srv.responder("viejo", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/nuevo");
        res.set_content("mira en otro sitio", "text/plain");
    });
    auto c = cliente();
    auto r = get(*c, srv.url("viejo"));
    ASSERT_TRUE(r.resultado);
    EXPECT_EQ(r.resultado->estado, 200);
    ASSERT_EQ(r.respuestas.size(), 1u);  // only the final response is reported
    EXPECT_EQ(r.respuestas[0].estado, 200);
    EXPECT_EQ(r.cuerpo, "contenido");
}

// Where a failure happened decides the context the caller gives it.
TEST(Http, FaseDelFallo) {
    ServidorPrueba srv;
    srv.poner("o", objeto_de(100'000));
    auto c = cliente();

    // Nothing listens on the port any more: the request fails.
    int puerto_cerrado;
    {
        ServidorPrueba otro;
        puerto_cerrado = otro.puerto();
    }
    auto rechazo = get(*c, "http://127.0.0.1:" + std::to_string(puerto_cerrado) + "/o");
    ASSERT_FALSE(rechazo.resultado);
    EXPECT_EQ(rechazo.resultado.error().fase, Fase::peticion);
    EXPECT_FALSE(rechazo.resultado.error().error.mensaje().empty());

    // The connection drops midway through the body.
    srv.programar("o", {.cortar_tras = 1000});
    auto corte = get(*c, srv.url("o"));
    ASSERT_FALSE(corte.resultado);
    EXPECT_EQ(corte.resultado.error().fase, Fase::cuerpo);
    EXPECT_EQ(corte.cuerpo.size(), 1000u);
    ASSERT_EQ(corte.respuestas.size(), 1u);
    EXPECT_EQ(corte.resultado.error().en_contexto("GET o", "leer o").mensaje(), "leer o");

    // The time limit runs out while waiting for the headers, then while reading the body.
    srv.programar("o", {.retraso_cabeceras = 2s});
    auto lento = get(*c, srv.url("o"), {}, 300ms);
    ASSERT_FALSE(lento.resultado);
    EXPECT_EQ(lento.resultado.error().fase, Fase::peticion);
    EXPECT_EQ(lento.resultado.error().en_contexto("GET o", "leer o").mensaje(), "GET o");

    // At 10 bytes per 100 ms, about 50 bytes arrive within 500 ms, far short of 100000, so the
    // total limit fires during the body with libcurl's timeout text.
    srv.programar("o", {.goteo_bytes = 10, .goteo_pausa = 100ms});
    auto goteo = get(*c, srv.url("o"), {}, 500ms);
    ASSERT_FALSE(goteo.resultado);
    EXPECT_EQ(goteo.resultado.error().fase, Fase::cuerpo);
    EXPECT_NE(goteo.resultado.error().error.mensaje().find("timed out"), std::string::npos)
        << goteo.resultado.error().error.mensaje();

    // The client stays usable after every failure.
    auto bien = get(*c, srv.url("o"));
    ASSERT_TRUE(bien.resultado);
    EXPECT_EQ(bien.cuerpo.size(), 100'000u);
}

TEST(Http, UnaLlamadaDetieneLaTransferenciaConSuError) {
    ServidorPrueba srv;
    srv.poner("o", objeto_de(200'000));
    auto c = cliente();

    PeticionGet p;
    p.url = srv.url("o");
    size_t recibidos = 0;
    p.al_recibir = [&](std::string_view t) -> Resultado<void> {
        recibidos += t.size();
        // The first chunk past 1000 bytes stops the transfer. completo() shows the caller's text
        // comes back with no context even after en_contexto.
        if (recibidos > 1000) return fallo("disco lleno");
        return {};
    };
    auto r = c->get(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fase, Fase::cancelada);
    EXPECT_EQ(r.error().en_contexto("GET o", "leer o").completo(), "disco lleno");

    PeticionGet q;
    q.url = srv.url("o");
    // Stopping from al_responder works the same way and carries the status it saw.
    q.al_responder = [](const RespuestaHttp& resp) -> Resultado<void> {
        return fallo("estado {}", resp.estado);
    };
    auto s = c->get(q);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().fase, Fase::cancelada);
    EXPECT_EQ(s.error().error.mensaje(), "estado 200");
}

TEST(Http, ElLatidoLlegaSinDatosYPuedeCortar) {
    ServidorPrueba srv;
    srv.poner("o", "x");
    // The server holds its headers for 5 s, so every tick arrives while no byte has come.
    srv.programar("o", {.retraso_cabeceras = 5s});
    auto c = cliente();

    PeticionGet p;
    p.url = srv.url("o");
    int latidos = 0;
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> momentos;
    p.al_latir = [&]() -> Resultado<void> {
        momentos.push_back(std::chrono::steady_clock::now() - inicio);
        if (++latidos == 4) return fallo("la conexion gotea");
        return {};
    };
    auto r = c->get(p);
    const auto total = std::chrono::steady_clock::now() - inicio;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fase, Fase::cancelada);
    EXPECT_EQ(r.error().error.mensaje(), "la conexion gotea");
    EXPECT_EQ(latidos, 4);
    // Finishing in under 3 s shows the fourth tick stopped the wait. The loop below checks ticks
    // came at most 1 s apart.
    EXPECT_LT(total, 3s);  // stopped by the tick, long before the server answered
    for (size_t i = 1; i < momentos.size(); ++i)
        EXPECT_LE(momentos[i] - momentos[i - 1], 1s);
}

TEST(Http, ElLimiteDeLecturaCortaUnaConexionCallada) {
    ServidorPrueba srv;
    srv.poner("o", objeto_de(100));
    // 50 bytes and then a 3 s pause against a 1 s read limit: the silence during the body trips
    // the limit, so the phase is cuerpo.
    srv.programar("o", {.goteo_bytes = 50, .goteo_pausa = 3s});
    auto c = cliente({.limite_conexion = 15s, .limite_lectura = 1s});
    auto r = get(*c, srv.url("o"));
    ASSERT_FALSE(r.resultado);
    EXPECT_EQ(r.resultado.error().fase, Fase::cuerpo);
    EXPECT_EQ(fmt::format("{:#}", r.resultado.error().error), "1 s sin recibir ningún byte");
}

// The rule is "this long without a byte", not an average: a slow trickle whose pauses are
// shorter than the limit goes on (and only a limit on the whole transfer bounds it).
TEST(Http, ElLimiteDeLecturaEsSinNingunByteNoUnaMedia) {
    ServidorPrueba srv;
    srv.poner("o", objeto_de(4));
    // Each 1.5 s pause is under the 2 s limit, so the transfer succeeds even though it lasts
    // longer than the limit in total.
    srv.programar("o", {.goteo_bytes = 1, .goteo_pausa = 1500ms});
    auto c = cliente({.limite_conexion = 15s, .limite_lectura = 2s});
    auto r = get(*c, srv.url("o"));
    ASSERT_TRUE(r.resultado) << fmt::format("{:#}", r.resultado.error().error);
    EXPECT_EQ(r.cuerpo, objeto_de(4));

    // Headers that never end are cut too: they are bytes, but not a response.
    prueba::ServidorHostil hostil;
    // A status line and then 1000-byte header lines until the send fails. Bytes keep coming, so
    // the read limit never trips and the header cap must end it.
    hostil.responder("h", [](prueba::ServidorHostil::Conexion& con) {
        if (!con.enviar("HTTP/1.1 200 OK\r\n")) return;
        while (con.enviar("X-Relleno: " + std::string(1000, 'x') + "\r\n")) {
        }
    });
    auto h = get(*c, hostil.base() + "/h");
    ASSERT_FALSE(h.resultado);
    EXPECT_EQ(fmt::format("{:#}", h.resultado.error().error),
              "la respuesta trae más de 256 KiB de cabeceras");
}

// Three routes: a Content-Length above the cap, an endless body with no length, and a body exactly
// at the cap.
TEST(Http, ObtenerConTopeNoPasaDeEl) {
    prueba::ServidorHostil hostil;
    // Announced too large: refused before a byte of the body is read.
    hostil.responder("grande", [](prueba::ServidorHostil::Conexion& con) {
        if (!con.enviar("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n")) return;
        while (con.enviar(std::string(65536, 'x'))) {
        }
    });
    // Endless without a length: stopped as soon as it passes the cap.
    hostil.responder("sin-fin", [](prueba::ServidorHostil::Conexion& con) {
        if (!con.enviar("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        while (con.enviar(std::string(65536, 'x'))) {
        }
    });
    hostil.responder("justo", [](prueba::ServidorHostil::Conexion& con) {
        con.enviar("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'f'));
    });
    auto c = cliente();
    // 1 << 20 is 1048576 bytes, the figure in the messages below.
    auto grande = c->obtener(hostil.base() + "/grande", 10s, 1 << 20);
    ASSERT_FALSE(grande);
    EXPECT_EQ(grande.error().fase, Fase::cancelada);
    EXPECT_EQ(grande.error().error.completo(),
              "el servidor anuncia 1073741824 bytes y el máximo es 1048576");
    auto sin_fin = c->obtener(hostil.base() + "/sin-fin", 10s, 1 << 20);
    ASSERT_FALSE(sin_fin);
    EXPECT_EQ(sin_fin.error().error.completo(), "la respuesta pasa de 1048576 bytes");
    // With tope 64, a 64-byte body passes: only a chunk beyond the remaining room is refused.
    auto justo = c->obtener(hostil.base() + "/justo", 10s, 64);
    ASSERT_TRUE(justo);
    EXPECT_EQ(justo->cuerpo, std::string(64, 'f'));
    // What the hostile server managed to send stays near the cap plus the socket buffers.
    EXPECT_LT(hostil.enviados(), 64u << 20);
}

TEST(Http, CadaTransferenciaConcurrenteReusaSuConexion) {
    ServidorPrueba srv;
    srv.poner("o", objeto_de(50'000));
    auto c = cliente();

    // One after another: one connection.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(get(*c, srv.url("o")).resultado);
    // Five sequential requests over one connection show a returned handle keeps its keep-alive
    // connection.
    EXPECT_EQ(srv.conexiones(), 1u);

    // Four at once, five requests each: at most four more connections, not twenty.
    std::barrier salida(4);
    std::atomic<int> bien = 0;
    std::vector<std::thread> hilos;
    for (int h = 0; h < 4; ++h) {
        hilos.emplace_back([&] {
            salida.arrive_and_wait();
            for (int i = 0; i < 5; ++i) {
                auto r = get(*c, srv.url("o"));
                if (r.resultado && r.cuerpo.size() == 50'000) ++bien;
            }
        });
    }
    for (auto& h : hilos)
        h.join();
    EXPECT_EQ(bien.load(), 20);
    EXPECT_EQ(srv.peticiones("o"), 25u);
    EXPECT_LE(srv.conexiones(), 4u);
}

TEST(Http, UnGoteoNoDetieneAOtrasPeticiones) {
    ServidorPrueba srv;
    srv.poner("lento", objeto_de(100));
    srv.poner("rapido", "r");
    // Every request for "lento" trickles 1 byte per 50 ms, and each of the twelve is cut by its
    // 800 ms limit.
    srv.programar_siempre("lento", {.goteo_bytes = 1, .goteo_pausa = 50ms});
    auto c = cliente();
    std::vector<std::thread> lentos;
    // Twelve transfers at once: tomar makes a new handle whenever none is idle, so the fast
    // request below does not wait for a slow one.
    for (int i = 0; i < 12; ++i) {
        lentos.emplace_back([&] { get(*c, srv.url("lento"), {}, 800ms); });
    }
    // Gives the slow transfers time to start first.
    std::this_thread::sleep_for(100ms);
    const auto inicio = std::chrono::steady_clock::now();
    auto r = get(*c, srv.url("rapido"));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 500ms);
    ASSERT_TRUE(r.resultado);
    EXPECT_EQ(r.cuerpo, "r");
    for (auto& h : lentos)
        h.join();
}

TEST(Http, ServidorSirveUnaCarpeta) {
    prueba::CarpetaTemporal carpeta;
    prueba::escribir_archivo(carpeta / "sub" / "f.txt", "de disco");
    // Files from the folder on disk and files put in memory are served side by side.
    ServidorPrueba srv(carpeta.ruta());
    srv.poner("sub/g.txt", "de memoria");
    auto c = cliente();
    auto r = c->obtener(srv.url("sub/f.txt"), 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cuerpo, "de disco");
    EXPECT_EQ(c->obtener(srv.url("sub/g.txt"), 5s)->cuerpo, "de memoria");
    // A path that climbs out of the folder is never served.
    EXPECT_EQ(c->obtener(srv.url("sub/%2E%2E/sub/f.txt"), 5s)->estado, 404);
}

}  // namespace
}  // namespace vk
