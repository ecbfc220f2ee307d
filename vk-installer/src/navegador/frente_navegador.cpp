#include "navegador/frente_navegador.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "frente/contexto.hpp"
#include "frente/depuracion.hpp"
#include "navegador/mensaje_puente.hpp"
#include "navegador/servidor_con_plazo.hpp"
#include "paquete/puente.hpp"
#include "paquete/servir.hpp"
#include "plataforma/parada.hpp"

namespace vk {
namespace {

// A comment line on every idle stream this often. A write that fails is the only way the
// server learns that a page went away (the first write after the browser closed the
// connection is still accepted; the next fails), and the browser window ends the installer a
// few seconds after its page's stream is gone: so a second, not the 15 s that would keep
// proxies from timing out.
constexpr auto kLatido = std::chrono::seconds(1);

// One open event stream: the events not yet written to it.
struct Suscripcion {
    // Guards pendientes and cerrada; the stream's provider waits on `cambio` under it.
    std::mutex mutex;
    std::condition_variable cambio;
    std::deque<std::string> pendientes;
    // Set by cerrar_todas; the provider then ends its stream by returning false.
    bool cerrada = false;
};

// The Aplicacion that commands see: emitted events go to every open stream, folder choice goes to
// the observer.
class Difusor final : public Aplicacion {
  public:
    explicit Difusor(FrenteNavegador::Observador& observador) : observador_(observador) {}

    std::optional<std::string> elegir_carpeta(std::string_view actual) override {
        return observador_.elegir_carpeta(actual);
    }

    // Encodes the event once and pushes the same line into each subscription, taking Difusor's
    // lock before the subscription's, the same order cerrar_todas uses.
    void emitir(std::string_view evento, const Json& payload) noexcept override {
        try {
            std::string linea = a_texto_json({{"evento", evento}, {"payload", payload}});
            std::lock_guard lock(mutex_);
            for (const auto& s : suscripciones_) {
                std::lock_guard l(s->mutex);
                // Lines pile up here until the stream's provider drains them; an entry leaves the
                // list only through quitar.
                s->pendientes.push_back(linea);
                s->cambio.notify_one();
            }
        } catch (...) {
            // Emitting never fails the caller; an event that cannot be encoded is dropped.
        }
    }

    // Registered before the stream writes anything, so events emitted from then on reach it.
    std::shared_ptr<Suscripcion> suscribir() {
        auto s = std::make_shared<Suscripcion>();
        std::lock_guard lock(mutex_);
        suscripciones_.push_back(s);
        return s;
    }

    void quitar(const std::shared_ptr<Suscripcion>& s) {
        std::lock_guard lock(mutex_);
        // Compares shared pointers, so only this stream's entry is removed.
        std::erase(suscripciones_, s);
    }

    // A stream leaves this count only when its release callback calls quitar.
    std::size_t abiertas() const {
        std::lock_guard lock(mutex_);
        return suscripciones_.size();
    }

    Custodia* custodia() override { return &custodia_; }

    // Wakes every waiting provider with cerrada set, so each returns false and gives its thread
    // back.
    void cerrar_todas() {
        std::lock_guard lock(mutex_);
        for (const auto& s : suscripciones_) {
            std::lock_guard l(s->mutex);
            s->cerrada = true;
            s->cambio.notify_all();
        }
    }

  private:
    FrenteNavegador::Observador& observador_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Suscripcion>> suscripciones_;
    Custodia custodia_;
};

// The media type of a Content-Type value, without its parameters: "application/json".
bool es_json(std::string_view tipo) {
    // Drops parameters such as "; charset=utf-8" and trailing blanks; leading blanks are kept, so
    // " application/json" is refused.
    tipo = tipo.substr(0, tipo.find(';'));
    while (!tipo.empty() && (tipo.back() == ' ' || tipo.back() == '\t'))
        tipo.remove_suffix(1);
    constexpr std::string_view kJson = "application/json";
    // Only the header's ASCII capitals are lowered, so "Application/JSON" matches and an empty
    // header does not.
    return tipo.size() == kJson.size() && std::ranges::equal(tipo, kJson, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

constexpr std::string_view kRutaPuente = "/_puente";
constexpr std::string_view kRutaEmitir = "/_puente/emitir";

// Passed to ServidorConPlazo along with the 10 s limit; the emit path is included only when
// emitting from the page is enabled.
std::vector<std::string> rutas_post(bool emitir) {
    std::vector<std::string> rutas{std::string(kRutaPuente)};
    if (emitir) rutas.emplace_back(kRutaEmitir);
    return rutas;
}

// The page-side interface for the observer's window: the app window's own where it is one.
std::string script_para(const FrenteNavegador::Observador& observador) {
    // When the observer reports an app window, its two numbers go to the app-window script;
    // otherwise the plain bridge script is used.
    if (auto tamano = observador.ventana_de_aplicacion()) {
        return script_del_puente_en_ventana_de_aplicacion(tamano->first, tamano->second);
    }
    return std::string(script_del_puente());
}

void responder_texto(httplib::Response& res, int estado, std::string_view texto) {
    res.status = estado;
    res.set_content(std::string(texto), "text/plain; charset=utf-8");
}

class Servidor final : public FrenteNavegador {
  public:
    // puente_ is built once here from the observer and injected into every page served.
    Servidor(const Paquete& paquete, std::span<const Comando> comandos, Observador& observador,
             const Bitacora& depuracion, std::string token, bool emitir)
        : paquete_(paquete),
          comandos_(comandos),
          observador_(observador),
          depuracion_(depuracion),
          token_(std::move(token)),
          emitir_(emitir),
          puente_(script_para(observador)),
          difusor_(observador),
          http_(std::chrono::seconds(10), rutas_post(emitir)) {}

    ~Servidor() override { detener(); }

    Resultado<void> arrancar(std::uint16_t puerto) {
        // Each open event stream holds a thread; browsers keep a few idle connections too.
        http_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Idle keep-alive connections are dropped after 2 s so they do not hold pool threads.
        http_.set_keep_alive_timeout(2);
        // Request bodies are limited to 1 MiB.
        http_.set_payload_max_length(1 << 20);
        // The filter runs before every handler registered below.
        http_.filtrar_con([this](const httplib::Request& req, httplib::Response& res) {
            return filtrar(req, res);
        });
        // Registered ahead of the catch-all ".*", which would otherwise serve this path as a page.
        http_.Get("/_puente/eventos", [this](const httplib::Request& req, httplib::Response& res) {
            eventos(req, res);
        });
        if (emitir_) {
            http_.Post(
                std::string(kRutaEmitir),
                [this](const httplib::Request& req, httplib::Response& res) { emitir(req, res); });
        }
        http_.Post("/_puente", [this](const httplib::Request& req, httplib::Response& res) {
            mensaje(req, res);
        });
        // Every other GET path is looked up in the package.
        http_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            pagina(req, res);
        });

        // Port 0 takes any free port; either way only the loopback address is bound.
        if (puerto == 0) {
            int p = http_.bind_to_any_port("127.0.0.1");
            if (p <= 0) return fallo("no se pudo escuchar en 127.0.0.1");
            puerto_ = static_cast<std::uint16_t>(p);
        } else {
            if (!http_.bind_to_port("127.0.0.1", puerto)) {
                return fallo("no se pudo escuchar en 127.0.0.1:{}", puerto);
            }
            puerto_ = puerto;
        }
        origen_ = fmt::format("http://127.0.0.1:{}", puerto_);
        // The listening thread starts only after the bind succeeded, so a bind failure leaves no
        // thread to join.
        hilo_ = std::thread([this] { http_.listen_after_bind(); });
        // stop() only ends a server that already runs: wait for it, so detener() never misses.
        for (int i = 0; !http_.is_running(); ++i) {
            if (i == 5000) return fallo("el servidor HTTP no arrancó");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

    std::uint16_t puerto() const override { return puerto_; }
    const std::string& token() const override { return token_; }
    // The token goes in the query string, where filtrar looks for it on bridge paths.
    std::string url() const override { return fmt::format("{}/?token={}", origen_, token_); }
    Aplicacion& aplicacion() override { return difusor_; }
    std::size_t flujos_abiertos() const override { return difusor_.abiertas(); }

    void detener() override {
        // call_once makes detener run once, so the destructor's call after an explicit one does
        // nothing; streams are closed first so their providers return before stop and join.
        std::call_once(detenido_, [this] {
            difusor_.cerrar_todas();
            http_.stop();
            if (hilo_.joinable()) hilo_.join();
        });
    }

  private:
    // Only this origin's host names; under /_puente only with this run's token, never from a
    // page of another origin, and a message only as JSON (a form of another site cannot send
    // that type without asking first).
    httplib::Server::HandlerResponse filtrar(const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        // Only the exact Host values with this port pass, either loopback name.
        if (host != fmt::format("127.0.0.1:{}", puerto_) &&
            host != fmt::format("localhost:{}", puerto_)) {
            responder_texto(res, 403, "host no permitido");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Pages outside /_puente need no token; the check covers /_puente itself and everything
        // under it.
        if (req.path == kRutaPuente || req.path.starts_with("/_puente/")) {
            if (!req.has_param("token")) {
                responder_texto(res, 403, "falta el token de esta sesión");
                return httplib::Server::HandlerResponse::Handled;
            }
            const std::string dado = req.get_param_value("token");
            // Lengths are compared first because CRYPTO_memcmp needs equal sizes; its comparison
            // takes the same time whichever bytes differ.
            if (dado.size() != token_.size() ||
                CRYPTO_memcmp(dado.data(), token_.data(), token_.size()) != 0) {
                responder_texto(res, 403, "token no válido");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.has_header("Origin")) {
                const std::string origen = req.get_header_value("Origin");
                if (origen != origen_ && origen != fmt::format("http://localhost:{}", puerto_)) {
                    responder_texto(res, 403, "origen no permitido");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            // Only POST is checked, so the GET event stream needs no Content-Type.
            if (req.method == "POST" && !es_json(req.get_header_value("Content-Type"))) {
                responder_texto(res, 415, "el puente solo admite application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void pagina(const httplib::Request& req, httplib::Response& res) {
        // A fresh nonce for each load, handed to servir with the origin and the bridge script.
        auto nonce = texto_aleatorio(18);
        if (!nonce) return responder_texto(res, 500, fmt::format("{:#}", nonce.error()));
        const Inyeccion inyeccion{.origen_ipc = origen_, .nonce = *nonce, .script = puente_};
        auto servido = servir(paquete_, ruta_de_peticion(req.target), inyeccion, depuracion_);
        if (!servido) return responder_texto(res, 500, fmt::format("{:#}", servido.error()));
        res.status = 200;
        res.set_header("X-Content-Type-Options", "nosniff");
        // CSP and no-store are sent only when servir returns a policy; no-store keeps a cached
        // copy from reusing an old nonce.
        if (servido->politica) {
            res.set_header("Content-Security-Policy", *servido->politica);
            res.set_header("Cache-Control", "no-store");  // a fresh nonce on every load
        }
        res.set_content(std::move(servido->cuerpo), servido->tipo);
    }

    // The body is either a command call, answered with {"ok": result} or {"error": ...}, or a
    // window action given to the observer and answered with {"ok": null}; a body that cannot be
    // read gets 400.
    void mensaje(const httplib::Request& req, httplib::Response& res) {
        auto m = leer_mensaje_puente(req.body);
        if (!m) return responder_texto(res, 400, m.error());
        Json respuesta;
        if (auto* llamada = std::get_if<Invocacion>(&*m)) {
            Respuesta r = invocar(llamada->comando, llamada->args);
            respuesta = r ? Json{{"ok", *r}} : Json{{"error", r.error()}};
        } else {
            observador_.ventana(std::get<AccionVentana>(*m).accion);
            respuesta = {{"ok", nullptr}};
        }
        res.set_content(a_texto_json(respuesta), "application/json");
    }

    // Quick commands run one at a time, as on the window's UI thread; background ones run
    // on the request's own thread, side by side.
    Respuesta invocar(std::string_view nombre, const Json& args) {
        // Commands of Hilo::ui share hilo_ui_, so no two run at once; unknown names and background
        // commands go to despachar_en without the lock.
        const Comando* c = comando_en(comandos_, nombre);
        if (c != nullptr && c->hilo == Hilo::ui) {
            std::lock_guard lock(hilo_ui_);
            return despachar_en(comandos_, nombre, args, difusor_);
        }
        return despachar_en(comandos_, nombre, args, difusor_);
    }

    // Lets a page emit an event to every open stream, its own included; registered only when
    // emitir_ is set.
    void emitir(const httplib::Request& req, httplib::Response& res) {
        auto m = leer_evento_emitido(req.body);
        if (!m) return responder_texto(res, 400, m.error());
        difusor_.emitir(m->evento, m->payload);
        res.set_content("{}", "application/json");
    }

    void eventos(const httplib::Request&, httplib::Response& res) {
        // Subscribed before the first chunk, so events emitted while the stream starts are queued,
        // not lost.
        auto s = difusor_.suscribir();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [s, primero = true](size_t, httplib::DataSink& sink) mutable {
                std::string salida;
                if (primero) {
                    salida = "retry: 1000\n: conectado\n\n";
                    primero = false;
                } else {
                    std::unique_lock lock(s->mutex);
                    // Waits up to kLatido; when that passes with nothing queued, a comment line is
                    // written as the heartbeat whose failing write reveals a page that went away.
                    s->cambio.wait_for(lock, kLatido,
                                       [&] { return s->cerrada || !s->pendientes.empty(); });
                    // A close wins over queued events, which are then dropped.
                    if (s->cerrada) return false;
                    if (s->pendientes.empty()) salida = ": latido\n\n";
                    // Drains every queued event into one chunk, each as its own data line.
                    for (; !s->pendientes.empty(); s->pendientes.pop_front()) {
                        salida += fmt::format("data: {}\n\n", s->pendientes.front());
                    }
                }
                // A failed write returns false and ends the stream.
                return sink.write(salida.data(), salida.size());
            },
            [this, s](bool) { difusor_.quitar(s); });
    }

    const Paquete& paquete_;
    std::span<const Comando> comandos_;
    Observador& observador_;
    const Bitacora& depuracion_;
    const std::string token_;
    const bool emitir_;
    const std::string puente_;  // the page-side interface placed in every page
    std::string origen_;
    std::uint16_t puerto_ = 0;
    Difusor difusor_;
    // Serializes Hilo::ui commands across the request threads.
    std::mutex hilo_ui_;
    // A request must arrive whole within 10 s, so clients that trickle their headers cannot
    // hold the server's threads.
    ServidorConPlazo http_;
    std::thread hilo_;
    std::once_flag detenido_;
};

class ObservadorDeConsola final : public FrenteNavegador::Observador {
  public:
    void ventana(std::string_view accion) override {
        // Any action other than "cerrar" is reported as minimized.
        fmt::print("{}\n", accion == "cerrar" ? "ventana cerrada" : "ventana minimizada");
        std::fflush(stdout);
    }
};

constexpr std::string_view kUso = "uso: vk-installer serve [--port N]";

}  // namespace

Resultado<std::unique_ptr<FrenteNavegador>> FrenteNavegador::iniciar(
    const Paquete& paquete, std::span<const Comando> comandos, std::uint16_t puerto,
    Observador& observador, const Bitacora& depuracion, bool emitir) {
    // The session token; failing to make it fails the start with that context.
    auto token = texto_aleatorio(32);
    if (!token) return fallo(token.error().con_contexto("crear el token de la sesión"));
    auto servidor = std::make_unique<Servidor>(paquete, comandos, observador, depuracion,
                                               std::move(*token), emitir);
    // A server that fails to start is destroyed on return, and its destructor runs detener.
    if (auto r = servidor->arrancar(puerto); !r) return fallo(std::move(r.error()));
    return servidor;
}

int ejecutar_navegador(std::span<const std::string_view> args) {
    std::uint16_t puerto = 0;
    // Only the exact form "--port N" is accepted; no arguments means port 0, any free port.
    if (args.size() == 2 && args[0] == "--port") {
        // from_chars into uint16_t refuses values above 65535 and signs, and the end check refuses
        // trailing characters such as "80x".
        auto [fin, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), puerto);
        if (ec != std::errc() || fin != args[1].data() + args[1].size()) {
            fmt::print(stderr, "puerto no válido: {}\n{}\n", args[1], kUso);
            return 2;
        }
    } else if (!args.empty()) {
        fmt::print(stderr, "{}\n", kUso);
        return 2;
    }
    auto contexto = construir_contexto();
    if (!contexto) {
        fmt::print(stderr, "construir el contexto de la aplicación: {:#}\n", contexto.error());
        return 1;
    }
    // The stop request (Ctrl-C, SIGTERM, the console closing) is awaited below; take it over
    // before any thread starts.
    if (auto r = tomar_peticiones_de_parada(); !r) {
        fmt::print(stderr, "atender la petición de parada: {:#}\n", r.error());
        return 1;
    }

    ObservadorDeConsola observador;
    auto frente = FrenteNavegador::iniciar(*contexto->paquete, contexto->comandos, puerto,
                                           observador, bitacora_de_depuracion(), true);
    if (!frente) {
        fmt::print(stderr, "servir la página al navegador: {:#}\n", frente.error());
        return 1;
    }
    // The URL carries the token and is flushed at once so whoever reads the output can open it.
    fmt::print("{}\n", (*frente)->url());
    std::fflush(stdout);
    // Blocks until the stop request taken over above; then streams close and the server thread is
    // joined before returning 0.
    esperar_peticion_de_parada();
    (*frente)->detener();
    return 0;
}

}  // namespace vk
