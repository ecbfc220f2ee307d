// The browser front over real HTTP on the loopback: token, host, serving, commands, events.
#include "navegador/frente_navegador.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apoyo/entorno_temporal.hpp"
#include "base/blake3.hpp"
#include "plataforma/bitacora_stderr.hpp"

namespace vk {
namespace {

// Emits before it returns, so a test sees the event on the stream and the reply in the POST's
// answer; with x = "a.vkb" the stream carries {"fase":"blocks","archivo":"a.vkb"} and the reply is
// {"x":"a.vkb"}.
Respuesta eco(const Argumentos& a, Aplicacion& app) {
    app.emitir("avance", {{"fase", "blocks"}, {"archivo", a.at("x")}});
    return Json{{"x", a.at("x")}};
}

// A one-command table running eco on a background thread, for the tests that need a command that
// emits.
const Comando kEco[] = {{"eco", {"x"}, Hilo::fondo, eco}};

// Records each window action the front forwards; the mutex is there because ventana is called from
// the server's threads while the test reads acciones. The picker and app-window hooks keep their
// defaults, so the front acts as for an ordinary tab.
class Observador final : public FrenteNavegador::Observador {
  public:
    void ventana(std::string_view accion) override {
        std::lock_guard lock(mutex);
        acciones.emplace_back(accion);
    }
    std::mutex mutex;
    std::vector<std::string> acciones;
};

class FrenteNavegadorTest : public ::testing::Test {
  protected:
    // As `serve` starts it (with /_puente/emitir), or as the browser window does.
    void iniciar(std::span<const Comando> comandos, bool emitir = true) {
        // Port 0 lets the system pick a free port, so tests never collide; puerto() then reports
        // the one actually bound for the client.
        auto f = FrenteNavegador::iniciar(paquete_de_la_pagina(), comandos, 0, observador,
                                          bitacora_stderr(), emitir);
        ASSERT_TRUE(f.has_value()) << fmt::format("{:#}", f.error());
        frente = std::move(*f);
        cliente = std::make_unique<httplib::Client>("127.0.0.1", frente->puerto());
        // A 5 s read timeout keeps a request that never gets an answer from blocking the test for
        // good.
        cliente->set_read_timeout(5, 0);
    }
    // Appends the query with "?", so ruta must carry no query of its own.
    std::string con_token(std::string_view ruta) const {
        return fmt::format("{}?token={}", ruta, frente->token());
    }
    // The page-side message `m` as the page posts it; the parsed reply.
    Json enviar(const Json& m) {
        auto r = cliente->Post(con_token("/_puente"), m.dump(), "application/json");
        EXPECT_TRUE(r) << "no answer";
        // A missing answer yields JSON null, so the caller's comparison fails instead of
        // dereferencing nothing.
        if (!r) return nullptr;
        EXPECT_EQ(r->status, 200) << r->body;
        // Parsing with exceptions off turns a non-JSON body into a discarded value that compares
        // unequal, not a throw.
        return Json::parse(r->body, nullptr, false);
    }
    Json invocar(std::string_view comando, const Json& args) {
        return enviar({{"tipo", "invocar"}, {"comando", comando}, {"args", args}});
    }

    Observador observador;
    std::unique_ptr<FrenteNavegador> frente;
    std::unique_ptr<httplib::Client> cliente;
};

TEST_F(FrenteNavegadorTest, LaUrlLlevaElTokenYElPuerto) {
    iniciar(tabla_de_comandos());
    EXPECT_EQ(frente->url(),
              fmt::format("http://127.0.0.1:{}/?token={}", frente->puerto(), frente->token()));
    // Only a floor on the token's length is checked, not an exact size.
    EXPECT_GE(frente->token().size(), 43u);
}

TEST_F(FrenteNavegadorTest, SinTokenOConOtroTokenOtroHostNoHayNada) {
    iniciar(tabla_de_comandos());
    const std::string cuerpo = R"({"tipo":"invocar","comando":"destino_propuesto","args":{}})";
    struct Caso {
        std::string ruta;
        std::string texto;
    } casos[] = {
        {"/_puente", "falta el token de esta sesión"},
        {"/_puente?token=", "token no válido"},
        {"/_puente?token=" + frente->token().substr(1), "token no válido"},
        {"/_puente/emitir", "falta el token de esta sesión"},
    };
    for (const Caso& c : casos) {
        auto r = cliente->Post(c.ruta, cuerpo, "application/json");
        ASSERT_TRUE(r) << c.ruta;
        EXPECT_EQ(r->status, 403) << c.ruta;
        EXPECT_EQ(r->body, c.texto) << c.ruta;
    }
    // The event stream is held to the token like the POST routes.
    auto eventos = cliente->Get("/_puente/eventos");
    ASSERT_TRUE(eventos);
    EXPECT_EQ(eventos->status, 403);

    // A page of another site whose name resolves here (DNS rebinding) is refused outright.
    auto otro = cliente->Get(con_token("/"), {{"Host", "malo.example"}});
    ASSERT_TRUE(otro);
    EXPECT_EQ(otro->status, 403);
    // The bare host name is accepted only with this port attached; "/" needs no token because the
    // token is checked only under /_puente.
    auto local = cliente->Get("/", {{"Host", fmt::format("localhost:{}", frente->puerto())}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);
}

TEST_F(FrenteNavegadorTest, SirveLaPaginaConSuPoliticaYUnNoncePorCarga) {
    iniciar(tabla_de_comandos());
    auto a = cliente->Get("/");
    auto b = cliente->Get("/favicon.ico");
    ASSERT_TRUE(a && b);
    // An unrelated path such as /favicon.ico gets the same HTML page and policy as the root.
    for (const auto* r : {&a, &b}) {
        EXPECT_EQ((*r)->status, 200);
        EXPECT_EQ((*r)->get_header_value("Content-Type"), "text/html");
        const std::string csp = (*r)->get_header_value("Content-Security-Policy");
        EXPECT_TRUE(
            csp.starts_with("default-src 'self'; img-src 'self' data:; style-src 'self'; "
                            "script-src 'self' 'sha256-"))
            << csp;
        EXPECT_NE(
            csp.find(fmt::format("connect-src 'self' ipc: http://127.0.0.1:{}", frente->puerto())),
            std::string::npos);
        EXPECT_NE((*r)->body.find("<script nonce=\""), std::string::npos);
    }
    // Takes the policy from its nonce to the end; the two loads must differ, so each response gets
    // a fresh nonce.
    auto nonce = [](const std::string& csp) { return csp.substr(csp.find("'nonce-")); };
    EXPECT_NE(nonce(a->get_header_value("Content-Security-Policy")),
              nonce(b->get_header_value("Content-Security-Policy")));

    // A JSON file from the bundle keeps its own type and gets no policy header, which the test
    // shows only on the HTML.
    auto consejos = cliente->Get("/consejos.json");
    ASSERT_TRUE(consejos);
    EXPECT_EQ(consejos->status, 200);
    EXPECT_EQ(consejos->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(consejos->has_header("Content-Security-Policy"));
}

TEST_F(FrenteNavegadorTest, ElDespachadorRechazaComoEnLaVentana) {
    iniciar(tabla_de_comandos());
    struct Caso {
        std::string comando;
        Json args;
        std::string error;
    } casos[] = {
        {"no_existe", Json::object(), "comando desconocido: no_existe"},
        {"Consulta", {{"dir", "x"}, {"cliente", "hd"}}, "comando desconocido: Consulta"},
        {"instala",
         {{"dir", "x"}, {"idioma", "es"}},
         "instala: falta el argumento obligatorio «cliente»"},
        {"espacio", {{"dir", 3}}, "espacio: el argumento «dir» debe ser texto"},
        {"espacio", Json::array({"x"}), "espacio: los argumentos deben ser un objeto JSON"},
    };
    // Each rejection is an HTTP 200 whose body is {"error":…}, since enviar expects 200;
    // "Consulta" shows command names are matched case-sensitively.
    for (const Caso& c : casos) {
        EXPECT_EQ(invocar(c.comando, c.args), (Json{{"error", c.error}})) << c.comando;
    }
    EXPECT_TRUE(invocar("ligero_disponible", Json::object()).contains("ok"));

    // A body that is not JSON is refused at the HTTP level with 400, not as an {"error"} reply.
    auto malo = cliente->Post(con_token("/_puente"), "no es json", "application/json");
    ASSERT_TRUE(malo);
    EXPECT_EQ(malo->status, 400);
}

TEST_F(FrenteNavegadorTest, UnEventoLlegaPorElFlujoYLaRespuestaPorLaPeticion) {
    iniciar(kEco);
    std::mutex mutex;
    std::condition_variable cambio;
    std::string recibido;
    // Cleared to end the stream: the receiver callback returns it, and httplib stops reading once
    // it returns false.
    std::atomic<bool> seguir = true;
    httplib::Client sse("127.0.0.1", frente->puerto());
    std::thread lector([&] {
        sse.Get(con_token("/_puente/eventos"), [&](const char* datos, size_t largo) {
            std::lock_guard lock(mutex);
            recibido.append(datos, largo);
            cambio.notify_all();
            return seguir.load();
        });
    });
    {
        std::unique_lock lock(mutex);
        // Waits for the ": conectado" line the server writes when a stream opens; invoking before
        // it could emit the event while no stream is registered, and the test would wait in vain.
        ASSERT_TRUE(cambio.wait_for(lock, std::chrono::seconds(5), [&] {
            return recibido.find(": conectado") != std::string::npos;
        }));
    }
    EXPECT_EQ(invocar("eco", {{"x", "a.vkb"}}), (Json{{"ok", {{"x", "a.vkb"}}}}));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cambio.wait_for(lock, std::chrono::seconds(5), [&] {
            return recibido.find(
                       R"(data: {"evento":"avance","payload":{"fase":"blocks","archivo":"a.vkb"}})") !=
                   std::string::npos;
        })) << recibido;
    }
    // What a test posts to /_puente/emitir reaches the page the same way.
    auto r = cliente->Post(con_token("/_puente/emitir"), R"({"evento":"avance","payload":{"n":1}})",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cambio.wait_for(lock, std::chrono::seconds(5), [&] {
            return recibido.find(R"(data: {"evento":"avance","payload":{"n":1}})") !=
                   std::string::npos;
        })) << recibido;
    }
    // The callback is told to stop before the server ends the stream, so the blocked Get returns
    // and join cannot hang.
    seguir = false;
    frente->detener();  // ends the open stream
    lector.join();
}

// The browser window ends the installer a few seconds after its page's last stream is gone:
// a page that went away must stop counting within a couple of heartbeats.
TEST_F(FrenteNavegadorTest, CuentaLosFlujosAbiertosYDejaDeContarElDeUnaPaginaQueSeFue) {
    iniciar(kEco);
    EXPECT_EQ(frente->flujos_abiertos(), 0u);
    // Polls up to 100 times at 50 ms, about 5 s, and returns the count last seen, so a failure
    // shows the actual number.
    auto esperar = [&](std::size_t n) {
        for (int i = 0; i < 100 && frente->flujos_abiertos() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return frente->flujos_abiertos();
    };
    std::atomic<bool> seguir = true;
    std::vector<std::thread> lectores;
    // Two readers, each on its own client and connection, so the count must reach 2.
    for (int i = 0; i < 2; ++i) {
        lectores.emplace_back([&] {
            httplib::Client sse("127.0.0.1", frente->puerto());
            sse.Get(con_token("/_puente/eventos"),
                    [&](const char*, size_t) { return seguir.load(); });
        });
    }
    EXPECT_EQ(esperar(2), 2u);
    // The readers hang up at their next heartbeat; the server notices at a later write.
    seguir = false;
    for (auto& l : lectores)
        l.join();
    // Both readers have hung up; the count must fall to 0 within the 5 s of polling, once the
    // server's writes to them fail.
    EXPECT_EQ(esperar(0), 0u);
}

TEST_F(FrenteNavegadorTest, MinimizarYCerrarLleganAlObservador) {
    iniciar(tabla_de_comandos());
    // A window message answers {"ok":null} once the observer has been called.
    EXPECT_EQ(enviar({{"tipo", "ventana"}, {"accion", "minimizar"}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(enviar({{"tipo", "ventana"}, {"accion", "cerrar"}}), (Json{{"ok", nullptr}}));
    // Locked because the observer was written from the server's threads.
    std::lock_guard lock(observador.mutex);
    EXPECT_EQ(observador.acciones, (std::vector<std::string>{"minimizar", "cerrar"}));
}

// Bodies nested far deeper than any request (a crash before) and bodies the strict reader
// refuses are turned away with 400; the front goes on answering, and a command that throws
// is a rejection like on the window.
TEST_F(FrenteNavegadorTest, CuerposHondosORepetidosSeRechazanSinCaer) {
    // Static so the table outlives the front; lanza throws to show a command's exception becoming
    // a reply.
    static const Comando kLanza[] = {
        {"eco", {"x"}, Hilo::fondo, eco},
        {"lanza", {}, Hilo::fondo, [](const Argumentos&, Aplicacion&) -> Respuesta {
             throw std::runtime_error("sin red");
         }}};
    iniciar(kLanza);
    // 100 000 opening brackets then as many closing ones: valid JSON, but nested far past what the
    // strict reader accepts.
    const std::string hondo = std::string(100'000, '[') + std::string(100'000, ']');
    // Three bodies the strict reader refuses: one nested too deep, one with "tipo" given twice,
    // and one with three extra bytes before the JSON.
    const std::string cuerpos[] = {
        R"({"tipo":"invocar","comando":"eco","args":)" + hondo + "}",
        R"({"tipo":"invocar","tipo":"invocar","comando":"eco","args":{"x":"1"}})",
        "\xEF\xBB\xBF"
        R"({"tipo":"invocar","comando":"eco","args":{"x":"1"}})",
    };
    for (const std::string& c : cuerpos) {
        auto r = cliente->Post(con_token("/_puente"), c, "application/json");
        ASSERT_TRUE(r) << c.substr(0, 60);
        EXPECT_EQ(r->status, 400) << c.substr(0, 60);
    }
    // The emitir route reads through the same strict reader, so the deep body gets 400 there too.
    auto r = cliente->Post(con_token("/_puente/emitir"),
                           R"({"evento":"a","payload":)" + hondo + "}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);

    // After the refusals the same front still answers an ordinary invocation.
    EXPECT_EQ(invocar("eco", {{"x", "sigue"}}), (Json{{"ok", {{"x", "sigue"}}}}));
    // The exception's message comes back wrapped as "<command>: error interno: <message>".
    EXPECT_EQ(invocar("lanza", Json::object()), (Json{{"error", "lanza: error interno: sin red"}}));
}

// A page of another site may send requests here (it cannot read the answers): the bridge takes
// none from another origin, and no message that a form or a simple request could send.
TEST_F(FrenteNavegadorTest, ElPuenteSoloAdmiteJsonDeSuPropioOrigen) {
    iniciar(tabla_de_comandos());
    const std::string cuerpo = R"({"tipo":"invocar","comando":"ligero_disponible","args":{}})";
    const std::string propio = fmt::format("http://127.0.0.1:{}", frente->puerto());
    struct Caso {
        httplib::Headers cabeceras;
        std::string tipo;
        int estado;
    } casos[] = {
        {{{"Origin", propio}}, "application/json", 200},
        {{{"Origin", fmt::format("http://localhost:{}", frente->puerto())}},
         "application/json; charset=utf-8",
         200},
        {{}, "Application/JSON", 200},
        {{{"Origin", "http://malo.example"}}, "application/json", 403},
        {{{"Origin", "null"}}, "application/json", 403},
        {{{"Origin", propio}}, "text/plain", 415},
        {{{"Origin", propio}}, "application/x-www-form-urlencoded", 415},
    };
    for (const Caso& c : casos) {
        auto r = cliente->Post(con_token("/_puente"), c.cabeceras, cuerpo, c.tipo.c_str());
        ASSERT_TRUE(r) << c.tipo;
        EXPECT_EQ(r->status, c.estado) << c.tipo << " " << r->body;
    }
    // A foreign Origin closes the stream too, even with the right token.
    auto eventos = cliente->Get(con_token("/_puente/eventos"), {{"Origin", "http://malo.example"}});
    ASSERT_TRUE(eventos);
    EXPECT_EQ(eventos->status, 403);
}

// Progress that a test posts is for `serve` alone: the browser window has no such door.
TEST_F(FrenteNavegadorTest, EmitirSoloEnServe) {
    iniciar(tabla_de_comandos(), false);
    auto r = cliente->Post(con_token("/_puente/emitir"), R"({"evento":"avance","payload":{}})",
                           "application/json");
    ASSERT_TRUE(r);
    // Without emitir the route answers 405 even with a valid token and body.
    EXPECT_EQ(r->status, 405);
}

// Whoever reaches the port with the token must not start a program of their own as the
// player: `lanza_hub` starts only the hub of the folder this process installed, holding its
// pin; `abre_carpeta` shows only a folder.
TEST_F(FrenteNavegadorTest, LanzaHubSoloElDeLaCarpetaInstaladaConSuPin) {
#ifdef _WIN32
    GTEST_SKIP() << "solo POSIX: el hub de prueba es un guion de /bin/sh";
#else
    prueba::CarpetaTemporal tmp;
    // Writes a hub script that leaves an "arrancado" file in its own folder when run, and returns
    // the script's bytes for the pin.
    auto hub = [&](const std::filesystem::path& carpeta) {
        prueba::escribir_guion(carpeta / "hub.exe",
                               fmt::format("touch '{}/arrancado'\n", carpeta.string()));
        return *prueba::leer_archivo(carpeta / "hub.exe");
    };
    const std::string propio = hub(tmp / "juego");
    hub(tmp / "ajena");
    // As instala does once the folder is installed.
    static std::string pin;
    static std::filesystem::path carpeta;
    // The pin is the BLAKE3 hex digest of the installed hub's bytes.
    pin = blake3_hex(propio);
    carpeta = tmp / "juego";
    // anotar stands in for the install step; the two commands under test are the real entries
    // found by name.
    static const Comando kComandos[] = {
        {"anotar",
         {},
         Hilo::ui,
         [](const Argumentos&, Aplicacion& app) -> Respuesta {
             app.custodia()->anotar(carpeta, pin);
             return Json(nullptr);
         }},
        *buscar_comando("lanza_hub"),
        *buscar_comando("abre_carpeta"),
    };
    iniciar(kComandos);
    auto lanza = [&](const std::filesystem::path& dir) {
        return invocar("lanza_hub", {{"dir", dir.string()}});
    };

    EXPECT_EQ(lanza(tmp / "juego"), (Json{{"ok", false}}));  // nothing installed yet
    EXPECT_EQ(invocar("anotar", Json::object()), (Json{{"ok", nullptr}}));
    // A folder other than the one recorded is refused even though it holds a hub.
    EXPECT_EQ(lanza(tmp / "ajena"), (Json{{"ok", false}}));
    // A path that reaches the installed folder through a nonexistent entry and ".." is still
    // accepted, and that hub runs.
    EXPECT_EQ(lanza(tmp / "juego" / "no-existe" / ".."), (Json{{"ok", true}}));
    EXPECT_TRUE(prueba::esperar_archivo(tmp / "juego" / "arrancado"));
    prueba::escribir_guion(tmp / "juego" / "hub.exe", "exit 0\n");  // no longer its pin
    // Rewriting the hub changes its digest, so the same folder is now refused.
    EXPECT_EQ(lanza(tmp / "juego"), (Json{{"ok", false}}));
    // Gives any wrongly started hub time to leave its file before checking that none ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(tmp / "ajena" / "arrancado"));

    // The opener is not even started for a file.
    prueba::escribir_guion(tmp / "bin" / "xdg-open",
                           fmt::format("touch '{}/abierto'\n", tmp.ruta().string()));
    prueba::VariablesDePrueba v;
    // A stub opener first on PATH leaves an "abierto" file when it runs.
    v.fijar("PATH", prueba::con_delante(tmp / "bin"));
    // Given a file, the command still answers {"ok":null}, but the opener must not run.
    EXPECT_EQ(invocar("abre_carpeta", {{"dir", (tmp / "ajena" / "hub.exe").string()}}),
              (Json{{"ok", nullptr}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(tmp / "abierto"));
    // Given the folder itself, the opener runs and leaves its file.
    EXPECT_EQ(invocar("abre_carpeta", {{"dir", (tmp / "ajena").string()}}),
              (Json{{"ok", nullptr}}));
    EXPECT_TRUE(prueba::esperar_archivo(tmp / "abierto"));
#endif
}

}  // namespace
}  // namespace vk
