#include "origen/manija_http.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "apoyo/servidor_hostil.hpp"

namespace vk {
namespace {

using namespace std::chrono_literals;
using prueba::ServidorHostil;

std::unique_ptr<ManijaHttp> manija(AjustesManija a = {}) {
    auto m = ManijaHttp::crear(a);
    EXPECT_TRUE(m) << m.error().completo();
    return std::move(*m);
}

// A PUT of `tam` bytes (all 'x'), read by libcurl from a counter rather than from memory.
struct Subida {
    std::uint64_t falta;
    static std::size_t leer(char* b, std::size_t tam, std::size_t n, void* p) {
        auto& s = *static_cast<Subida*>(p);
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(tam * n, s.falta));
        std::fill_n(b, k, 'x');
        s.falta -= k;
        return k;
    }
};

Resultado<void> preparar_subida(ManijaHttp& m, const std::string& url, Subida& s) {
    Resultado<void> r = m.fijar(CURLOPT_URL, url.c_str());
    if (r) r = m.fijar(CURLOPT_UPLOAD, 1L);
    if (r) r = m.fijar(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.falta));
    if (r) r = m.fijar(CURLOPT_READFUNCTION, &Subida::leer);
    if (r) r = m.fijar(CURLOPT_READDATA, static_cast<void*>(&s));
    return r;
}

// A handler that reads a whole request body of `tam` bytes, its first `lento` bytes `trozo` at
// a time with a pause after each, the rest at once; then answers 200.
ServidorHostil::Manejador lector_lento(std::size_t tam, std::size_t lento, std::size_t trozo,
                                       std::chrono::milliseconds pausa) {
    return [=](ServidorHostil::Conexion& c) {
        if (!c.cabecera("Expect").empty()) c.enviar("HTTP/1.1 100 Continue\r\n\r\n");
        std::size_t leidos = 0;
        while (leidos < tam) {
            const std::size_t n = c.recibir(std::min(trozo, tam - leidos));
            if (n == 0) return;
            leidos += n;
            if (leidos < lento && !c.esperar(pausa)) return;
        }
        c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
}

TEST(ManijaHttp, CadaOpcionSeComprueba) {
    auto m = manija();
    auto r = m->fijar(CURLOPT_MAXREDIRS, -2L);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().mensaje().starts_with("libcurl no acepta CURLOPT_MAXREDIRS: "))
        << r.error().mensaje();

    // A setting of the handle itself fails its creation.
    auto otra = ManijaHttp::crear({.protocolos = "http,gopherx"});
    ASSERT_FALSE(otra);
    EXPECT_TRUE(otra.error().mensaje().starts_with("libcurl no acepta CURLOPT_PROTOCOLS_STR: "))
        << otra.error().mensaje();
}

TEST(ManijaHttp, UnaSubidaQueAvanzaNoCuentaComoInactiva) {
    // The store reads 8 MiB at 4 MiB/s, twice the idle limit, then the rest at once: bytes go
    // out all the time and none come in. (The rest is more than the socket buffers hold, so
    // the slow reading is what the sender waits on; read slowly to its end, the last bytes
    // would sit in those buffers for longer than the limit after libcurl has sent them.)
    constexpr std::size_t kTam = 24u << 20;
    ServidorHostil srv;
    srv.responder("lento", lector_lento(kTam, 8u << 20, 64u << 10, 16ms));
    auto m = manija({.limite_sin_datos = 1s});
    Subida s{kTam};
    ASSERT_TRUE(preparar_subida(*m, srv.base() + "/lento", s));

    const auto inicio = std::chrono::steady_clock::now();
    const FinTransferencia fin = m->realizar({});
    ASSERT_TRUE(fin.completa()) << fin.error->completo();
    EXPECT_EQ(m->estado(), 200);
    EXPECT_EQ(s.falta, 0u);
    EXPECT_GT(std::chrono::steady_clock::now() - inicio, 1s);
}

TEST(ManijaHttp, SinNingunByteEnNingunSentidoLaTransferenciaFalla) {
    // The whole body is taken, then the store never answers.
    ServidorHostil srv;
    srv.responder("callado", [](ServidorHostil::Conexion& c) {
        if (!c.cabecera("Expect").empty()) c.enviar("HTTP/1.1 100 Continue\r\n\r\n");
        std::size_t leidos = 0;
        while (leidos < 1000) {
            const std::size_t n = c.recibir(1000 - leidos);
            if (n == 0) return;
            leidos += n;
        }
        c.esperar(10s);
    });
    auto m = manija({.limite_sin_datos = 1s});
    Subida s{1000};
    ASSERT_TRUE(preparar_subida(*m, srv.base() + "/callado", s));

    const auto inicio = std::chrono::steady_clock::now();
    const FinTransferencia fin = m->realizar({});
    const auto tardo = std::chrono::steady_clock::now() - inicio;
    ASSERT_FALSE(fin.completa());
    EXPECT_FALSE(fin.parada);
    EXPECT_EQ(fin.codigo, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(fin.error->completo(), "1 s sin recibir ningún byte");
    EXPECT_LT(tardo, 5s);
}

TEST(ManijaHttp, ReiniciarVuelveALosAjustesDeLaManija) {
    ServidorHostil srv;
    srv.responder("x", [](ServidorHostil::Conexion& c) {
        c.enviar(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                             c.metodo().size(), c.metodo()));
    });
    auto m = manija({.limite_sin_datos = 1s});
    const std::string url = srv.base() + "/x";
    ASSERT_TRUE(m->fijar(CURLOPT_CUSTOMREQUEST, "DELETE"));
    ASSERT_TRUE(m->reiniciar());
    ASSERT_TRUE(m->fijar(CURLOPT_URL, url.c_str()));

    std::string cuerpo, cabeceras;
    Receptor r;
    r.al_cabecera = [&](std::string_view l) -> Resultado<void> {
        cabeceras += l;
        return {};
    };
    r.al_cuerpo = [&](std::string_view t) -> Resultado<void> {
        cuerpo += t;
        return {};
    };
    const FinTransferencia fin = m->realizar(r);
    ASSERT_TRUE(fin.completa()) << fin.error->completo();
    // The method went back to GET, and the handle's own callbacks still take the response.
    EXPECT_EQ(cuerpo, "GET");
    EXPECT_TRUE(cabeceras.starts_with("HTTP/1.1 200 OK\r\n")) << cabeceras;

    // A call of the receptor stops the transfer with its own error.
    r.al_cuerpo = [](std::string_view) -> Resultado<void> { return fallo("basta"); };
    const FinTransferencia parada = m->realizar(r);
    EXPECT_TRUE(parada.parada);
    EXPECT_EQ(parada.error->completo(), "basta");
}

}  // namespace
}  // namespace vk
