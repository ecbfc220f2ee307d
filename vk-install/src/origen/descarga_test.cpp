#include "origen/descarga.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <thread>

#include "apoyo/deposito_de_prueba.hpp"
#include "apoyo/entorno_temporal.hpp"
#include "apoyo/servicios_de_prueba.hpp"
#include "apoyo/servidor_hostil.hpp"
#include "apoyo/servidor_prueba.hpp"
#include "base/blake3.hpp"
#include "plataforma/archivos.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::bytes_de_prueba;
using prueba::Conducta;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorPrueba;
namespace fs = std::filesystem;

constexpr std::size_t MiB = 1 << 20;

// Files in `carpeta` whose name ends in ".part".
std::vector<fs::path> parciales(const fs::path& carpeta) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec)) {
        if (e.path().filename().string().ends_with(".part")) out.push_back(e.path());
    }
    return out;
}

std::vector<std::optional<std::string>> ranges(const ServidorPrueba& srv, std::string_view key) {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : srv.registro(key))
        out.push_back(p.cabecera("Range"));
    return out;
}

class Descargas : public testing::Test {
  protected:
    Descargas() : origen(*crear_origen(srv.base())) {}

    // Publishes `contenido` under `key` and remembers its pin.
    const std::string& poner(const std::string& key, std::string contenido) {
        pines[key] = blake3_hex(contenido);
        srv.poner(key, contenido);
        return contenidos[key] = std::move(contenido);
    }
    fs::path destino(std::string_view key) const { return dir / key; }
    Descarga trabajo(const std::string& key, bool con_pin = true,
                     std::optional<std::uint64_t> tam = std::nullopt) {
        return Descarga{
            .nombre = key,
            .destino = destino(key),
            .contador = contador,
            .pin = con_pin ? std::optional<std::string_view>(pines.at(key)) : std::nullopt,
            .tam = tam};
    }
    fs::path parcial(const std::string& key) const {
        return ruta_parcial(destino(key), pines.at(key));
    }
    Resultado<void> con_reintentos(const Descarga& d) {
        return descargar_con_reintentos(
            origen, d, [this](std::string_view t) { avisos.emplace_back(t); }, s.servicios());
    }

    prueba::CarpetaTemporal dir;
    prueba::ServiciosDePrueba s;
    std::atomic<std::uint64_t> contador{0};
    std::map<std::string, std::string> pines, contenidos;
    std::vector<std::string> avisos;
    // For the handlers of a test; here so that they outlive the server's connection threads.
    std::atomic<int> veces{0};
    std::atomic<bool> fin{false};
    // Declared last: stopped first, while everything its handlers use is still there.
    ServidorPrueba srv;
    Origen origen;
};

TEST(RutaParcial, ConYSinPin) {
    EXPECT_EQ(ruta_parcial("/j/hub.exe",
                           "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
              fs::path("/j/hub.exe.0123456789abcdef.part"));
    EXPECT_EQ(ruta_parcial("/j/hub.exe", std::nullopt), fs::path("/j/hub.exe.part"));
}

TEST_F(Descargas, NuevaConPinCreaLaCarpetaYCuentaCadaByte) {
    const std::string key = "blocks/00000001.vkb";
    const std::string& c = poner(key, bytes_de_prueba(3 * MiB + 123, 1));  // past 3 stagings
    contador = 1000;  // other files of the install
    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(recibido, c.size());
    EXPECT_EQ(contador, 1000 + c.size());
    EXPECT_TRUE(parciales(dir / "blocks").empty());
    EXPECT_EQ(ranges(srv, key), std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(Descargas, ReanudaUnParcialConRangeYElResumenCubreTodo) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(2 * MiB + 5, 2));
    // A whole rehash block, a whole staging run and a tail, on no chunk boundary.
    const std::size_t guardado = MiB + 70'003;
    escribir_archivo(parcial(key), c.substr(0, guardado));

    ASSERT_TRUE(con_reintentos(trabajo(key)));
    EXPECT_EQ(ranges(srv, key),
              std::vector<std::optional<std::string>>{fmt::format("bytes={}-", guardado)});
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
    EXPECT_FALSE(fs::exists(parcial(key)));
    EXPECT_TRUE(avisos.empty());
}

// The kept bytes are part of the digest: one wrong kept byte fails the pin, the partial file
// goes, its bytes leave the counter, and the next attempt starts from byte 0.
TEST_F(Descargas, UnByteMaloEnLoGuardadoSeDescartaYSeEmpiezaDeCero) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(300'000, 3));
    std::string guardado = c.substr(0, 100'000);
    guardado[777] ^= 0x40;
    escribir_archivo(parcial(key), guardado);

    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    ASSERT_FALSE(r);
    const std::string malo = blake3_hex(guardado + c.substr(100'000));
    EXPECT_EQ(r.error().completo(),
              fmt::format("hub.exe: BLAKE3 {} no coincide con el pin {}", malo, pines[key]));
    EXPECT_FALSE(fs::exists(parcial(key)));
    EXPECT_EQ(recibido, 0u);
    EXPECT_EQ(contador, 0u);
    EXPECT_FALSE(fs::exists(destino(key)));

    ASSERT_TRUE(descargar_verificado(origen, trabajo(key), recibido, s.servicios()));
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{"bytes=100000-", std::nullopt}));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
}

TEST_F(Descargas, PinQueNoCoincideConReintentosAvisaYVuelveACero) {
    const std::string key = "blocks/00000009.vkb";
    const std::string& c = poner(key, bytes_de_prueba(70'000, 4));
    srv.programar(key, {.corromper_byte = 69'999});

    ASSERT_TRUE(con_reintentos(trabajo(key)));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_TRUE(avisos[0].starts_with(
        "blocks/00000009.vkb: reintentando (1/10) \u2014 blocks/00000009.vkb: BLAKE3 "))
        << avisos[0];
    EXPECT_EQ(s.reloj.pausas(), std::vector<Reloj::Duracion>{500ms});
}

// A server that answers a ranged request with the whole object: the partial file is started
// again and the counter gives back what the job held before it counts the new bytes.
TEST_F(Descargas, UnDoscientosAUnRangoEmpiezaDeNuevo) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(3 * MiB, 5));
    escribir_archivo(parcial(key), c.substr(0, 2 * MiB));
    // As in a job's later attempt: its 2 MiB are counted, beside 10 bytes of other files.
    std::uint64_t recibido = 2 * MiB;
    contador = 10 + 2 * MiB;
    srv.programar(key, {.ignorar_range = true, .cortar_tras = MiB});

    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("leer hub.exe: ")) << r.error().completo();
    EXPECT_EQ(fs::file_size(parcial(key)), MiB);  // truncated, then the new first MiB
    EXPECT_EQ(recibido, MiB);
    EXPECT_EQ(contador, 10 + MiB);

    ASSERT_TRUE(descargar_verificado(origen, trabajo(key), recibido, s.servicios()));
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{"bytes=2097152-", "bytes=1048576-"}));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, 10 + c.size());
}

TEST_F(Descargas, SinPinNiRangeYElParcialSeTrunca) {
    const std::string key = "setting/wndpos.dat";
    const std::string& c = poner(key, bytes_de_prueba(100'000, 6));
    const fs::path part = ruta_parcial(destino(key), std::nullopt);
    escribir_archivo(part, std::string(80'000, 'x'));  // left by an earlier run
    srv.programar(key, {.cortar_tras = 50'000});

    std::uint64_t recibido = 0;
    ASSERT_FALSE(descargar_verificado(origen, trabajo(key, false), recibido, s.servicios()));
    EXPECT_EQ(leer_archivo(part), c.substr(0, 50'000));
    EXPECT_EQ(recibido, 50'000u);
    EXPECT_EQ(contador, 50'000u);

    ASSERT_TRUE(descargar_verificado(origen, trabajo(key, false), recibido, s.servicios()));
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(contador, c.size());
}

TEST_F(Descargas, EstadosDeErrorNombranElEstado) {
    const std::string key = "hub.exe";
    poner(key, "hub");
    struct Caso {
        int estado;
        const char* mensaje;
    };
    for (const Caso& caso :
         {Caso{404, "hub.exe: HTTP 404 Not Found"}, Caso{403, "hub.exe: HTTP 403 Forbidden"},
          Caso{500, "hub.exe: HTTP 500 Internal Server Error"},
          Caso{503, "hub.exe: HTTP 503 Service Unavailable"}}) {
        srv.programar(key, {.estado = caso.estado});
        std::uint64_t recibido = 0;
        auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().completo(), caso.mensaje);
        EXPECT_FALSE(fs::exists(parcial(key)));
        EXPECT_FALSE(fs::exists(destino(key)));
        EXPECT_EQ(contador, 0u);
    }
}

// A hostile server: more than announced, or an answer that contradicts the request.
TEST_F(Descargas, NuncaSeEscribeMasDeLoAnunciado) {
    const std::string key = "blocks/00000000.vkb";
    const std::string& c = poner(key, bytes_de_prueba(65'536, 20));
    // An endless body without Content-Length; it stops on its own after 64 MiB at most.
    srv.responder(key, [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t hecho, httplib::DataSink& sink) {
                                             if (hecho >= 64 * MiB || fin) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const std::string trozo(64 * 1024, 'z');
                                             return sink.write(trozo.data(), trozo.size());
                                         });
    });
    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key, true, c.size()), recibido, s.servicios());
    fin = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "blocks/00000000.vkb: el servidor manda más de los 65536 bytes anunciados");
    EXPECT_FALSE(fs::exists(destino(key)));
    EXPECT_TRUE(parciales(destino(key).parent_path()).empty());
    EXPECT_EQ(recibido, 0u);
    EXPECT_EQ(contador, 0u);
}

TEST_F(Descargas, CabecerasQueContradicenLaPeticionFallanElIntento) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(100'000, 21));
    struct Caso {
        const char* que;
        std::uint64_t guardado;  // bytes of the partial file before the attempt
        const char* cabeza;      // status line and headers
        const char* mensaje;
    };
    const Caso casos[] = {
        {"Content-Length mayor que el objeto", 0, "200 OK\r\nContent-Length: 200000",
         "hub.exe: Content-Length \"200000\" y se esperaban 100000 bytes"},
        {"Content-Length menor", 0, "200 OK\r\nContent-Length: 10",
         "hub.exe: Content-Length \"10\" y se esperaban 100000 bytes"},
        {"rango desde otro byte", 1000, "206 Partial\r\nContent-Range: bytes 0-99999/100000",
         "hub.exe: Content-Range \"bytes 0-99999/100000\" no responde a bytes=1000-"},
        {"rango de otro total", 1000, "206 Partial\r\nContent-Range: bytes 1000-199999/200000",
         "hub.exe: Content-Range \"bytes 1000-199999/200000\" no responde a bytes=1000-"},
        {"rango que no llega al final", 1000,
         "206 Partial\r\nContent-Range: bytes 1000-5000/100000",
         "hub.exe: Content-Range \"bytes 1000-5000/100000\" no responde a bytes=1000-"},
        {"206 sin Content-Range", 1000, "206 Partial\r\nContent-Length: 99000",
         "hub.exe: Content-Range \"\" no responde a bytes=1000-"},
        {"Content-Range ilegible", 1000, "206 Partial\r\nContent-Range: bytes 1000-x/100000",
         "hub.exe: Content-Range \"bytes 1000-x/100000\" no responde a bytes=1000-"},
        {"rango bien, Content-Length mal", 1000,
         "206 Partial\r\nContent-Range: bytes 1000-99999/100000\r\nContent-Length: 100000",
         "hub.exe: Content-Length \"100000\" y se esperaban 99000 bytes"},
    };
    prueba::ServidorHostil hostil;
    const Origen o = *crear_origen(hostil.base());
    for (const Caso& caso : casos) {
        fs::remove_all(dir.ruta());
        if (caso.guardado > 0) escribir_archivo(parcial(key), c.substr(0, caso.guardado));
        hostil.responder(key, [&caso, &c](prueba::ServidorHostil::Conexion& con) {
            con.enviar(fmt::format("HTTP/1.1 {}\r\nConnection: close\r\n\r\n", caso.cabeza));
            con.enviar(c);
        });
        std::uint64_t recibido = caso.guardado;
        contador = caso.guardado;
        auto r = descargar_verificado(o, trabajo(key, true, c.size()), recibido, s.servicios());
        ASSERT_FALSE(r) << caso.que;
        EXPECT_EQ(r.error().completo(), caso.mensaje) << caso.que;
        EXPECT_FALSE(fs::exists(destino(key))) << caso.que;
        // A resumption answered for another range drops what was kept: a store whose ranges
        // are broken answers every resumption alike, and only a download from byte 0 can end.
        EXPECT_FALSE(fs::exists(parcial(key))) << caso.que;
        EXPECT_EQ(recibido, 0u) << caso.que;
        EXPECT_EQ(contador, 0u) << caso.que;
    }
}

TEST_F(Descargas, UnParcialMasLargoQueElObjetoSeBorraSinLeerlo) {
    const std::string key = "blocks/00000001.vkb";
    const std::string& c = poner(key, bytes_de_prueba(70'000, 22));
    escribir_archivo(parcial(key), std::string(5 * MiB, 'x'));
    std::uint64_t recibido = 0;
    ASSERT_TRUE(
        descargar_verificado(origen, trabajo(key, true, c.size()), recibido, s.servicios()));
    EXPECT_EQ(ranges(srv, key), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
}

TEST_F(Descargas, KeyInseguraSinPeticion) {
    std::uint64_t recibido = 0;
    Descarga d{.nombre = "../x", .destino = dir / "x", .contador = contador, .pin = {}, .tam = {}};
    auto r = descargar_verificado(origen, d, recibido, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), "key inseguro (traversal): \"../x\"");
    EXPECT_TRUE(srv.registro().empty());
}

// A failure after 5 MiB of progress, then after 1 MiB more, then after 4 MiB more: the
// budget starts again at the first and third failures.
TEST_F(Descargas, PresupuestoSeRenuevaTrasCincoMiB) {
    const std::string key = "blocks/00000002.vkb";
    const std::string& c = poner(key, bytes_de_prueba(12 * MiB, 7));
    srv.programar(key, {.cortar_tras = 5 * MiB});
    srv.programar(key, {.cortar_tras = 1 * MiB});
    srv.programar(key, {.cortar_tras = 4 * MiB});

    ASSERT_TRUE(con_reintentos(trabajo(key)));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
    ASSERT_EQ(avisos.size(), 3u);
    EXPECT_TRUE(avisos[0].starts_with(
        "blocks/00000002.vkb: reintentando (1/10) \u2014 leer blocks/00000002.vkb: "));
    EXPECT_TRUE(avisos[1].starts_with("blocks/00000002.vkb: reintentando (2/10) \u2014 "));
    EXPECT_TRUE(avisos[2].starts_with("blocks/00000002.vkb: reintentando (1/10) \u2014 "));
    EXPECT_EQ(s.reloj.pausas(), (std::vector<Reloj::Duracion>{500ms, 1s, 500ms}));
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=5242880-",
                                                       "bytes=6291456-", "bytes=10485760-"}));
}

TEST_F(Descargas, SinProgresoSeAgotan) {
    const std::string key = "hub.exe";
    poner(key, "hub");
    srv.programar_siempre(key, {.estado = 503});
    auto r = con_reintentos(trabajo(key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "hub.exe: agotados 10 intentos: hub.exe: HTTP 503 Service Unavailable");
    EXPECT_EQ(srv.peticiones(key), 10u);
    EXPECT_EQ(avisos.size(), 10u);
    EXPECT_EQ(avisos.back(),
              "hub.exe: reintentando (10/10) \u2014 hub.exe: HTTP 503 Service Unavailable");
}

// The range a handler of the tests was asked for: the offset of "bytes={n}-", or 0.
std::size_t desde_de(const httplib::Request& req) {
    std::string v = req.get_header_value("Range");
    std::size_t n = 0;
    if (v.starts_with("bytes=")) std::from_chars(v.data() + 6, v.data() + v.size(), n);
    return n;
}

void servir_desde(const std::string& c, std::size_t desde, httplib::Response& res) {
    if (desde > 0) {
        res.status = 206;
        res.set_header("Content-Range",
                       fmt::format("bytes {}-{}/{}", desde, c.size() - 1, c.size()));
    }
    res.set_content(c.substr(desde), "application/octet-stream");
}

// Waits (5 s at most) until `listo` holds. The handlers below wait for the client to have
// counted the bytes already sent, so the test clock moves only between chunks the client has
// seen.
template <class F>
void esperar_a(F listo) {
    for (int i = 0; i < 5000 && !listo(); ++i)
        std::this_thread::sleep_for(1ms);
}

// 100 bytes every 10 s (of the test clock): the attempt fails when the window reaches 30 s,
// and the next one resumes after the bytes already written.
TEST_F(Descargas, GoteoFallaYLuegoReanuda) {
    const std::string key = "lento.bin";
    const std::string& c = poner(key, bytes_de_prueba(20'000, 8));
    srv.responder(key, [&](const httplib::Request& req, httplib::Response& res) {
        if (veces++ > 0) return servir_desde(c, desde_de(req), res);
        res.set_content_provider(c.size(), "application/octet-stream",
                                 [&](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                     if (desde > 0) {
                                         // Once the client has given up (it is back for a second
                                         // request) the chunk just sent is never counted: stop
                                         // here.
                                         esperar_a([&] { return contador >= desde || veces > 1; });
                                         if (veces > 1) return false;
                                         s.reloj.avanzar(10s);
                                     }
                                     return sink.write(c.data() + desde, 100);
                                 });
    });

    ASSERT_TRUE(con_reintentos(trabajo(key)));
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0],
              "lento.bin: reintentando (1/10) \u2014 lento.bin: la conexion gotea (0 KiB en 30 s, "
              "minimo 4 KiB/s); se reconecta");
    const auto r = ranges(srv, key);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], std::nullopt);
    // The check ran either on the timer (300 bytes in) or on the next chunk (400).
    EXPECT_TRUE(r[1] == "bytes=300-" || r[1] == "bytes=400-") << r[1].value_or("");
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
}

// Headers, one byte, then nothing: the timer alone finds the dead window.
TEST_F(Descargas, NadaDuranteLaVentanaFallaSinQueLleguenDatos) {
    const std::string key = "mudo.bin";
    const std::string& c = poner(key, bytes_de_prueba(10'000, 9));
    srv.responder(key, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(c.size(), "application/octet-stream",
                                 [&](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                     if (desde == 0) return sink.write(c.data(), 1);
                                     esperar_a([&] { return contador >= 1; });
                                     s.reloj.avanzar(31s);
                                     for (int i = 0; i < 500 && !fin; ++i)
                                         std::this_thread::sleep_for(10ms);
                                     return false;
                                 });
    });
    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    fin = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              "mudo.bin: la conexion gotea (0 KiB en 31 s, minimo 4 KiB/s); se reconecta");
    EXPECT_EQ(recibido, 1u);
    EXPECT_EQ(fs::file_size(parcial(key)), 1u);
}

// A window with enough bytes starts a new one: a slow but steady connection goes on.
TEST_F(Descargas, UnaVentanaConBastanteSigue) {
    const std::string key = "constante.bin";
    // 31 s of the clock per piece, each a little more than 4 KiB for every one of those
    // seconds (the first chunk of a piece may count in the window before).
    constexpr std::size_t kPieza = 4096 * 31 + 32 * 1024;
    const std::string& c = poner(key, bytes_de_prueba(8 * kPieza, 10));
    srv.responder(key, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(c.size(), "application/octet-stream",
                                 [&](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                     if (desde > 0) {
                                         esperar_a([&] { return contador >= desde; });
                                         s.reloj.avanzar(31s);
                                     }
                                     return sink.write(c.data() + desde, kPieza);
                                 });
    });
    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(leer_archivo(destino(key)), c);
}

// Issue of a process ended between a partial file's last byte and its rename.
TEST_F(Descargas, ParcialCompletoDeTamConocidoSinPeticion) {
    const std::string key = "blocks/00000003.vkb";
    const std::string& c = poner(key, bytes_de_prueba(MiB + 17, 11));
    escribir_archivo(parcial(key), c);
    contador = 5;

    ASSERT_TRUE(con_reintentos(trabajo(key, true, c.size())));
    EXPECT_EQ(srv.peticiones(key), 0u);
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_FALSE(fs::exists(parcial(key)));
    EXPECT_EQ(contador, 5 + c.size());
}

TEST_F(Descargas, ParcialCompletoConUnByteMaloSeBajaDeCero) {
    const std::string key = "blocks/00000004.vkb";
    const std::string& c = poner(key, bytes_de_prueba(MiB + 17, 12));
    std::string malo = c;
    malo[MiB] ^= 1;
    escribir_archivo(parcial(key), malo);

    ASSERT_TRUE(con_reintentos(trabajo(key, true, c.size())));
    EXPECT_EQ(ranges(srv, key), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
    EXPECT_TRUE(avisos.empty());
}

TEST_F(Descargas, Un416VerificaElParcialDeTamDesconocido) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(40'000, 13));
    escribir_archivo(parcial(key), c);

    ASSERT_TRUE(con_reintentos(trabajo(key)));
    EXPECT_EQ(ranges(srv, key), std::vector<std::optional<std::string>>{"bytes=40000-"});
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
    EXPECT_TRUE(avisos.empty());

    // The same with a wrong byte: discarded, then fetched whole within the same attempt.
    std::string malo = c;
    malo[0] ^= 1;
    escribir_archivo(parcial(key), malo);
    contador = 0;
    ASSERT_TRUE(con_reintentos(trabajo(key)));
    EXPECT_EQ(ranges(srv, key), (std::vector<std::optional<std::string>>{
                                    "bytes=40000-", "bytes=40000-", std::nullopt}));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
}

// The file in use keeps the complete partial file; once released, the next attempt puts it
// in place from the partial file (the server answers its range past the end with 416).
TEST_F(Descargas, DestinoEnUsoGuardaElParcialYLuegoSePone) {
    const std::string key = "hub.exe";
    const std::string& c = poner(key, bytes_de_prueba(50'000, 14));
    escribir_archivo(destino(key), "el hub viejo");
    s.archivos.retener(destino(key), prueba::Retencion::bloqueado);

    std::uint64_t recibido = 0;
    auto r = descargar_verificado(origen, trabajo(key), recibido, s.servicios());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("hub.exe: en uso y no se pudo apartar ("));
    EXPECT_EQ(leer_archivo(destino(key)), "el hub viejo");
    EXPECT_EQ(leer_archivo(parcial(key)), c);
    EXPECT_EQ(recibido, c.size());
    EXPECT_EQ(contador, c.size());

    s.archivos.soltar(destino(key));
    ASSERT_TRUE(descargar_verificado(origen, trabajo(key), recibido, s.servicios()));
    EXPECT_EQ(ranges(srv, key),
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=50000-"}));
    EXPECT_EQ(leer_archivo(destino(key)), c);
    EXPECT_EQ(contador, c.size());
}

// Four jobs at once on one counter, each cut off once and corrupted once: the counter ends at
// exactly the bytes on disk.
TEST_F(Descargas, CuatroALaVezElContadorCuadra) {
    std::vector<std::string> keys;
    std::uint64_t suma = 0;
    for (int i = 0; i < 4; ++i) {
        keys.push_back(fmt::format("blocks/{:08}.vkb", i));
        const std::string& c = poner(keys.back(), bytes_de_prueba(MiB + 1000 * i, 20 + i));
        suma += c.size();
        srv.programar(keys.back(), {.cortar_tras = 300'000 + 7 * i});
        srv.programar(keys.back(), {.corromper_byte = 400'000 + i});
    }
    std::vector<Resultado<void>> resultados(4);
    std::vector<std::thread> hilos;
    for (int i = 0; i < 4; ++i) {
        hilos.emplace_back([&, i] {
            resultados[i] =
                descargar_con_reintentos(origen, trabajo(keys[i]), Notificador(), s.servicios());
        });
    }
    for (auto& h : hilos)
        h.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(resultados[i]) << resultados[i].error().completo();
        EXPECT_EQ(leer_archivo(destino(keys[i])), contenidos[keys[i]]);
        EXPECT_EQ(srv.peticiones(keys[i]), 3u);
    }
    EXPECT_EQ(contador, suma);
    EXPECT_TRUE(parciales(dir / "blocks").empty());
}

// Transfers under one limit on the test clock: together they never run ahead of it, and a
// limit below the drip guard's 4 KiB/s (a small limit shared by four transfers) does not fail
// the connection it holds back: only the time not held back counts for the guard.
TEST_F(Descargas, BajoUnLimiteNoLoPasanNiGotean) {
    struct Caso {
        std::uint64_t limite;
        int transferencias;
        std::size_t tam;
    };
    const Caso casos[] = {{1 * MiB, 4, MiB / 2}, {2 * 1024, 1, 64 * 1024}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.limite);
        prueba::ServiciosDePrueba reloj_propio;
        Freno freno;
        Servicios servicios = reloj_propio.servicios();
        servicios.freno = &freno;
        std::vector<std::string> keys;
        for (int i = 0; i < c.transferencias; ++i) {
            keys.push_back(fmt::format("lim{}/{:08}.vkb", c.limite, i));
            poner(keys.back(), bytes_de_prueba(c.tam, 40 + i));
        }
        const Reloj::Instante inicio = reloj_propio.reloj.ahora();
        freno.fijar_limite(c.limite, inicio);
        std::vector<Resultado<void>> resultados(keys.size());
        std::vector<std::thread> hilos;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            hilos.emplace_back([&, i] {
                resultados[i] = descargar_con_reintentos(
                    origen, trabajo(keys[i]),
                    [this](std::string_view t) { avisos.emplace_back(t); }, servicios);
            });
        }
        for (auto& h : hilos)
            h.join();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_TRUE(resultados[i]) << resultados[i].error().completo();
            EXPECT_EQ(srv.peticiones(keys[i]), 1u);
        }
        EXPECT_EQ(avisos, std::vector<std::string>{});
        // Never above the limit: every byte was paid for by the clock's time (the bucket
        // starts empty).
        const double segundos =
            std::chrono::duration<double>(reloj_propio.reloj.ahora() - inicio).count();
        EXPECT_GE(segundos,
                  static_cast<double>(keys.size() * c.tam) / static_cast<double>(c.limite));
    }
}

// The same on the real clock: the four together keep to the limit within 10 % (the bucket
// starts empty, so 3 MiB at 2 MiB/s take 1.5 s at least).
TEST_F(Descargas, CuatroBajoUnLimiteCompartidoLlevanSuRitmo) {
    constexpr std::uint64_t kLimite = 2 * MiB;
    Freno freno;
    Servicios servicios{reloj_del_sistema(), s.bitacora, s.archivos, &freno};
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        keys.push_back(fmt::format("ritmo/{:08}.vkb", i));
        poner(keys.back(), bytes_de_prueba(768 * 1024, 60 + i));
    }
    const auto inicio = reloj_del_sistema().ahora();
    freno.fijar_limite(kLimite, inicio);
    std::vector<std::thread> hilos;
    std::vector<Resultado<void>> resultados(4);
    for (int i = 0; i < 4; ++i) {
        hilos.emplace_back([&, i] {
            resultados[i] =
                descargar_con_reintentos(origen, trabajo(keys[i]), Notificador(), servicios);
        });
    }
    for (auto& h : hilos)
        h.join();
    const double segundos =
        std::chrono::duration<double>(reloj_del_sistema().ahora() - inicio).count();
    for (const auto& r : resultados)
        ASSERT_TRUE(r) << r.error().completo();
    const double ritmo = static_cast<double>(4 * 768 * 1024) / segundos;
    EXPECT_LE(ritmo, 1.0 * kLimite);
    EXPECT_GE(ritmo, 0.9 * kLimite) << segundos << " s";
}

// A pause stops a transfer at its next chunk or heartbeat and keeps what arrived; it is not
// retried, and the next attempt after the pause resumes from the kept bytes.
TEST_F(Descargas, PausaParaSinReintentoYGuardaLoBajado) {
    const std::string key = "blocks/00000007.vkb";
    poner(key, bytes_de_prueba(200'000, 7));
    srv.programar(key, {.goteo_bytes = 10'000, .goteo_pausa = 30ms});
    Freno freno;
    Servicios servicios = s.servicios();
    servicios.freno = &freno;
    Resultado<void> r;
    std::thread hilo([&] {
        r = descargar_con_reintentos(
            origen, trabajo(key), [this](std::string_view t) { avisos.emplace_back(t); },
            servicios);
    });
    while (contador.load() < 30'000)
        std::this_thread::sleep_for(5ms);
    const auto antes = std::chrono::steady_clock::now();
    freno.pausar();
    hilo.join();
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 1s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().permanente());
    EXPECT_EQ(avisos, std::vector<std::string>{});
    EXPECT_EQ(srv.peticiones(key), 1u);
    const std::uint64_t guardado = fs::file_size(parcial(key));
    EXPECT_GE(guardado, 30'000u);
    EXPECT_EQ(contador, guardado);

    freno.reanudar();
    ASSERT_TRUE(con_reintentos(trabajo(key))) << "resumed";
    EXPECT_EQ(ranges(srv, key).back(), fmt::format("bytes={}-", guardado));
    EXPECT_EQ(leer_archivo(destino(key)), contenidos[key]);
}

}  // namespace
}  // namespace vk
