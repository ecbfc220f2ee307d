#include "navegador/ventana_navegador.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "frente/carpeta_inicial.hpp"
#include "frente/depuracion.hpp"
#include "navegador/buscar_navegador.hpp"
#include "navegador/fin_de_ventana.hpp"
#include "navegador/frente_navegador.hpp"
#include "paquete/servir.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/dialogo_carpeta.hpp"
#include "plataforma/elevacion.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/parada.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/reloj.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// A helper that ignores SIGTERM gets this long before it is killed.
constexpr auto kGraciaAlTerminar = std::chrono::seconds(2);

// The page's window requests, and what its window is. Minimising has no way to reach a
// browser's window from here: the page is told so and hides its button.
class Cierre final : public FrenteNavegador::Observador {
  public:
    explicit Cierre(const AjustesVentana& ajustes) : ajustes_(ajustes) {}

    void ventana(std::string_view accion) override {
        if (accion == "cerrar") pedir();
    }
    void pedir() { pedido_ = true; }
    bool pedido() const { return pedido_; }

    std::optional<std::pair<int, int>> ventana_de_aplicacion() const override {
        return std::pair{ajustes_.ancho, ajustes_.alto};
    }

    // The system's folder picker over the browser's window and modal to it where the system
    // allows; one at a time (a second request while one is open answers "cancelled" at once,
    // as the native window's does).
    std::optional<std::string> elegir_carpeta(std::string_view actual) override {
        if (dialogo_abierto_.exchange(true)) return std::nullopt;
        std::uintptr_t duena = 0;
        {
            std::lock_guard lock(mutex_);
            if (navegador_ != nullptr) duena = navegador_->ventana_visible();
        }
        auto elegida = elegir_carpeta_del_sistema(carpeta_inicial(actual), duena);
        dialogo_abierto_ = false;
        return elegida;
    }

    // The browser whose window owns the dialog; nullptr once it is being ended.
    void navegador(ProcesoHijo* hijo) {
        std::lock_guard lock(mutex_);
        navegador_ = hijo;
    }

  private:
    const AjustesVentana& ajustes_;
    std::atomic<bool> pedido_ = false;
    std::atomic<bool> dialogo_abierto_ = false;
    std::mutex mutex_;
    ProcesoHijo* navegador_ = nullptr;
};

// What must outlive the window: the front serves the page on its own threads and refers to
// the observer.
struct Sesion {
    explicit Sesion(const AjustesVentana& ajustes) : cierre(ajustes) {}
    Cierre cierre;
    std::unique_ptr<FrenteNavegador> frente;
};

bool es_blanco(char c) {
    return c == ' ' || c == '\t';
}

Resultado<std::filesystem::path> crear_perfil() {
    auto nombre = texto_aleatorio(12);
    if (!nombre) return fallo(std::move(nombre.error()));
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return fallo(error_del_sistema(ec).con_contexto("la carpeta temporal"));
    const std::filesystem::path carpeta = base / ("vk-ventana-" + *nombre);
    if (!std::filesystem::create_directory(carpeta, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return fallo(error_del_sistema(ec).con_contexto(texto_de_ruta(carpeta)));
    }
    // Whatever the browser writes there is the user's alone.
    std::filesystem::permissions(carpeta, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) {
        Error e = error_del_sistema(ec).con_contexto(texto_de_ruta(carpeta));
        std::filesystem::remove(carpeta, ec);  // empty and ours; nothing more to do if it stays
        return fallo(std::move(e));
    }
    return carpeta;
}

// The page the browser opens first, in the private profile folder: it sends the browser on to
// the front's address with the session's token. The token is thus never on the browser's
// command line, which every local account can read (/proc/<pid>/cmdline on Linux), and this
// file is removed as soon as the page has connected.
constexpr std::string_view kLanzadera = "abrir.html";

Resultado<std::filesystem::path> escribir_lanzadera(const std::filesystem::path& perfil,
                                                    std::string_view url) {
    // The address is ours (127.0.0.1, a port, a Base64url token, a percent-encoded anchor):
    // nothing in it to escape.
    const std::string html = fmt::format(
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url={}\">"
        "<style>html{{background:#0D0F1A}}</style>\n",
        url);
    const std::filesystem::path ruta = perfil / ruta_desde_texto(kLanzadera);
    if (auto r = escribir_archivo_entero(ruta, html); !r) {
        return fallo(r.error().con_contexto(texto_de_ruta(ruta)));
    }
    return ruta;
}

void quitar_perfil(const std::filesystem::path& carpeta, const Bitacora& depuracion) {
    std::error_code ec;
    // On Windows the files of a process that was just ended stay open a moment longer.
    for (int intento = 0; intento < 10; ++intento) {
        ec.clear();
        std::filesystem::remove_all(carpeta, ec);
        if (!ec) return;
        reloj_del_sistema().dormir(std::chrono::milliseconds(200));
    }
    depuracion.escribir(
        fmt::format("[navegador] no se pudo quitar {}: {}", texto_de_ruta(carpeta), ec.message()));
}

// The front serving the page, with a stop request (Ctrl-C, SIGTERM) turned into the page's
// close, so the browser and its profile do not outlive the installer. Never stopped nor
// freed: stopping the front waits for the commands at work (an install holds a request's
// thread until it ends), and the process ends right after the window.
Resultado<Sesion*> abrir_sesion(const ContextoAplicacion& contexto, const Bitacora& depuracion) {
    // Before the front's threads start, so that they leave the requests to ours.
    if (auto r = tomar_peticiones_de_parada(); !r) {
        return fallo(r.error().con_contexto("atender la petición de parada"));
    }
    auto sesion = std::make_unique<Sesion>(contexto.ventana);
    auto frente = FrenteNavegador::iniciar(*contexto.paquete, contexto.comandos, 0, sesion->cierre,
                                           depuracion);
    if (!frente) return fallo(frente.error().con_contexto("servir la página al navegador"));
    sesion->frente = std::move(*frente);
    Sesion* abierta = sesion.release();
    std::thread([abierta] {
        esperar_peticion_de_parada();
        abierta->cierre.pedir();
    }).detach();
    return abierta;
}

// The browser on the page until the window is done; then the browser is ended and its
// profile removed, whatever the outcome.
Resultado<void> mostrar(Sesion& sesion, const std::filesystem::path& navegador,
                        const AjustesVentana& ajustes, const Bitacora& depuracion) {
    auto perfil = crear_perfil();
    if (!perfil) return fallo(perfil.error().con_contexto("crear el perfil del navegador"));
    auto escrita = escribir_lanzadera(*perfil, sesion.frente->url() + ajustes.ancla);
    if (!escrita) {
        quitar_perfil(*perfil, depuracion);
        return fallo(escrita.error().con_contexto("crear el perfil del navegador"));
    }
    std::optional<std::filesystem::path> lanzadera = std::move(*escrita);
    // Run as administrator, nothing the user's other programs can set reaches the browser.
    const std::string extras =
        proceso_elevado() ? "" : leer_variable("VK_NAVEGADOR_ARGUMENTOS").value_or("");
    auto hijo = lanzar_hijo(
        navegador, argumentos_del_navegador(url_de_archivo(*lanzadera), *perfil, ajustes, extras));
    if (!hijo) {
        quitar_perfil(*perfil, depuracion);
        return fallo(hijo.error().con_contexto("abrir el navegador"));
    }
    depuracion.escribir(fmt::format("[navegador] {} abierto", texto_de_ruta(navegador)));
    sesion.cierre.navegador(hijo->get());

    std::size_t vistos = 0;
    auto fin = esperar_fin_de_ventana(reloj_del_sistema(), [&] {
        const EstadoVentana e{.cierre_pedido = sesion.cierre.pedido(),
                              .flujos = sesion.frente->flujos_abiertos(),
                              .navegador_vivo = !(*hijo)->termino()};
        if (e.flujos != vistos) {
            depuracion.escribir(
                fmt::format("[navegador] flujos de eventos abiertos: {}", e.flujos));
            vistos = e.flujos;
            // The page has the token: the file that handed it over goes.
            if (lanzadera) {
                std::error_code ec;
                std::filesystem::remove(*lanzadera, ec);  // else it goes with the profile
                lanzadera.reset();
            }
        }
        return e;
    });
    sesion.cierre.navegador(nullptr);
    // Waits for the browser's last process, so its profile's files are no longer held.
    (*hijo)->terminar(kGraciaAlTerminar);
    quitar_perfil(*perfil, depuracion);
    depuracion.escribir("[navegador] ventana cerrada");
    return fin;
}

}  // namespace

std::string url_de_archivo(const std::filesystem::path& ruta) {
    const std::u8string generica = ruta.generic_u8string();  // UTF-8, "/" between parts
    const std::string texto(generica.begin(), generica.end());
    std::string url = texto.starts_with('/') ? "file://" : "file:///";
    for (const char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
            url += c;
        } else {
            url += fmt::format("%{:02X}", b);
        }
    }
    return url;
}

std::vector<std::string> argumentos_del_navegador(std::string_view url,
                                                  const std::filesystem::path& perfil,
                                                  const AjustesVentana& ajustes,
                                                  std::string_view extras) {
    std::vector<std::string> argumentos = {
        fmt::format("--app={}", url),
        "--user-data-dir=" + texto_de_ruta(perfil),
        // Nothing of the session (the address with its token, the cache) is written to the
        // profile, which is new and removed at the end anyway. Not Edge's --inprivate: with
        // --app, current Edge does not start at all.
        "--incognito",
        "--no-first-run",
        "--no-default-browser-check",
        fmt::format("--window-size={},{}", ajustes.ancho, ajustes.alto),
    };
    while (!extras.empty()) {
        while (!extras.empty() && es_blanco(extras.front()))
            extras.remove_prefix(1);
        std::size_t fin = 0;
        while (fin < extras.size() && !es_blanco(extras[fin]))
            ++fin;
        if (fin > 0) argumentos.emplace_back(extras.substr(0, fin));
        extras.remove_prefix(fin);
    }
    return argumentos;
}

Resultado<void> ejecutar_ventana_navegador(const ContextoAplicacion& contexto) {
    const Bitacora& depuracion = bitacora_de_depuracion();
    auto navegador = buscar_navegador();
    if (!navegador) return fallo(std::move(navegador.error()));
    auto sesion = abrir_sesion(contexto, depuracion);
    if (!sesion) return fallo(std::move(sesion.error()));
    if (auto r = mostrar(**sesion, *navegador, contexto.ventana, depuracion); !r) {
        return fallo(r.error().con_contexto(
            fmt::format("mostrar la página con {}", texto_de_ruta(*navegador))));
    }
    return {};
}

}  // namespace vk
