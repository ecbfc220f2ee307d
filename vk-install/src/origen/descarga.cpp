#include "origen/descarga.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "origen/http.hpp"
#include "origen/parcial.hpp"
#include "origen/reemplazo.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"

namespace vk {
namespace {

struct Rango {
    std::uint64_t primero, ultimo;
    std::optional<std::uint64_t> total;  // "*": unknown
};

std::optional<std::uint64_t> numero(std::string_view s) {
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return n;
}

// "bytes {primero}-{ultimo}/{total or *}"; nullopt for any other form.
std::optional<Rango> leer_content_range(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const std::size_t guion = v.find('-');
    const std::size_t barra = v.find('/');
    if (guion == std::string_view::npos || barra == std::string_view::npos || barra < guion) {
        return std::nullopt;
    }
    auto primero = numero(v.substr(0, guion));
    auto ultimo = numero(v.substr(guion + 1, barra - guion - 1));
    if (!primero || !ultimo || *ultimo < *primero) return std::nullopt;
    const std::string_view t = v.substr(barra + 1);
    if (t == "*") return Rango{*primero, *ultimo, std::nullopt};
    auto total = numero(t);
    if (!total || *ultimo >= *total) return std::nullopt;
    return Rango{*primero, *ultimo, total};
}

// Moves `recibido` to `nuevo`, carrying the difference into the shared counter.
void ajustar(std::atomic<std::uint64_t>& contador, std::uint64_t& recibido, std::uint64_t nuevo) {
    if (nuevo > recibido) {
        contador.fetch_add(nuevo - recibido, std::memory_order_relaxed);
    } else {
        contador.fetch_sub(recibido - nuevo, std::memory_order_relaxed);
    }
    recibido = nuevo;
}

// The state of one job across its attempts: the partial file's buffer lives as long as the job.
class Trabajo {
  public:
    Trabajo(const Origen& origen, const Descarga& d, const Servicios& s)
        : origen_(origen), d_(d), s_(s), parcial_(ruta_parcial(d.destino, d.pin)) {}

    Resultado<void> intento(std::uint64_t& recibido);

  private:
    // How one attempt ended when it did not succeed.
    struct Fallo {
        Error error;
        bool descartar = false;  // the finished file failed its pin
    };
    using ResultadoIntento = std::expected<void, Fallo>;

    ResultadoIntento transferir(const std::string& url, std::uint64_t& recibido);
    // The verified partial file onto the destination, unless the job is staged.
    ResultadoIntento poner_en_sitio();
    Resultado<void> abrir(bool reanudar);
    Resultado<void> recibir(std::string_view trozo, std::uint64_t& recibido);
    // Holds the connection back until the shared limit has paid for `n` more bytes; fails
    // when the install is paused meanwhile.
    Resultado<void> contener(std::uint64_t n);
    Resultado<void> comprobar_pausa() const;
    Resultado<void> comprobar_goteo();
    // The answer's Content-Length and Content-Range against the request (a body from byte
    // `desde`) and the expected size.
    Resultado<void> comprobar_respuesta(const RespuestaHttp& r, std::uint64_t desde) const;
    void descartar(std::uint64_t& recibido) {
        ajustar(d_.contador, recibido, 0);
        // A partial file that cannot be deleted is truncated by the next fresh attempt.
        (void)s_.archivos.borrar(parcial_.ruta());
    }

    const Origen& origen_;
    const Descarga& d_;
    const Servicios& s_;
    EscrituraParcial parcial_;

    // Per attempt.
    bool demasiado_ = false;  // the body ran past the expected size
    Reloj::Instante inicio_ventana_{};
    std::uint64_t bytes_ventana_ = 0;
    // Time of the window spent holding the connection back for the speed limit: the server
    // is not dripping while we do not read.
    Reloj::Duracion retenido_ventana_{};
};

// How long a held transfer sleeps before it looks again at the limit and the pause.
constexpr Reloj::Duracion kTramoDeEspera = std::chrono::milliseconds(100);

Resultado<void> Trabajo::abrir(bool reanudar) {
    if (auto r = parcial_.abrir(reanudar, d_.pin.has_value()); !r) return r;
    inicio_ventana_ = s_.reloj.ahora();
    bytes_ventana_ = 0;
    retenido_ventana_ = {};
    return {};
}

Resultado<void> Trabajo::comprobar_pausa() const {
    if (s_.freno == nullptr || !s_.freno->pausado()) return {};
    // Not a fault to retry: the player asked for it, and the partial file stays for later.
    return std::unexpected(Error(fmt::format("{}: en pausa", d_.nombre)).marcar_permanente());
}

Resultado<void> Trabajo::contener(std::uint64_t n) {
    if (s_.freno == nullptr) return {};
    const Reloj::Instante desde = s_.reloj.ahora();
    const Freno::Turno turno = s_.freno->tomar(n, desde);
    while (true) {
        if (auto r = comprobar_pausa(); !r) return r;
        const Reloj::Instante ahora = s_.reloj.ahora();
        const Reloj::Duracion falta = s_.freno->espera(turno, ahora);
        if (falta <= Reloj::Duracion::zero()) {
            retenido_ventana_ += ahora - desde;
            return {};
        }
        s_.reloj.dormir(std::min(falta, kTramoDeEspera));
    }
}

Resultado<void> Trabajo::recibir(std::string_view trozo, std::uint64_t& recibido) {
    const std::uint64_t n = trozo.size();
    // Never a byte past the announced size on disk: a longer body is the wrong object.
    if (d_.tam && n > *d_.tam - std::min(recibido, *d_.tam)) {
        demasiado_ = true;
        return fallo("{}: el servidor manda más de los {} bytes anunciados", d_.nombre, *d_.tam);
    }
    d_.contador.fetch_add(n, std::memory_order_relaxed);
    recibido += n;
    bytes_ventana_ += n;
    if (auto r = parcial_.escribir(trozo); !r) return r;
    if (auto r = contener(n); !r) return r;
    return comprobar_goteo();
}

Resultado<void> Trabajo::comprobar_goteo() {
    const Reloj::Instante ahora = s_.reloj.ahora();
    const Reloj::Duracion transcurrido = ahora - inicio_ventana_ - retenido_ventana_;
    if (transcurrido < kVentanaGoteo) return {};
    const auto segundos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(transcurrido).count());
    if (bytes_ventana_ >= kMinimoGoteo * segundos) {
        inicio_ventana_ = ahora;
        bytes_ventana_ = 0;
        retenido_ventana_ = {};
        return {};
    }
    return fallo("{}: la conexion gotea ({} KiB en {} s, minimo {} KiB/s); se reconecta", d_.nombre,
                 bytes_ventana_ / 1024, segundos, kMinimoGoteo / 1024);
}

Resultado<void> Trabajo::comprobar_respuesta(const RespuestaHttp& r, std::uint64_t desde) const {
    const bool parcial = r.estado == 206;
    if (parcial) {
        auto rango = leer_content_range(r.cabeceras.buscar("Content-Range").value_or(""));
        const bool encaja = rango && rango->primero == desde &&
                            (!d_.tam || (rango->total == d_.tam && rango->ultimo + 1 == *d_.tam));
        if (!encaja) {
            return fallo("{}: Content-Range {} no responde a bytes={}-", d_.nombre,
                         citar(r.cabeceras.buscar("Content-Range").value_or("")), desde);
        }
    }
    if (d_.tam && r.cabeceras.buscar("Content-Length")) {
        const auto largo = largo_anunciado(r.cabeceras);
        if (!largo || *largo != *d_.tam - std::min(desde, *d_.tam)) {
            return fallo("{}: Content-Length {} y se esperaban {} bytes", d_.nombre,
                         citar(r.cabeceras.buscar("Content-Length").value_or("")),
                         *d_.tam - std::min(desde, *d_.tam));
        }
    }
    return {};
}

Trabajo::ResultadoIntento Trabajo::transferir(const std::string& url, std::uint64_t& recibido) {
    auto falla = [](Error e) { return std::unexpected(Fallo{std::move(e)}); };

    std::uint64_t desde = 0;
    if (d_.pin) desde = largo_de_archivo(parcial_.ruta()).value_or(0);
    if (d_.tam && desde > *d_.tam) {
        // Longer than the object can be: not worth hashing, nor resuming.
        ajustar(d_.contador, recibido, 0);
        (void)s_.archivos.borrar(parcial_.ruta());
        desde = 0;
    }
    ajustar(d_.contador, recibido, desde);

    // A kept partial file that already holds the whole object (the process ended between its
    // last byte and the rename): check it instead of asking for a range past the end.
    auto completar_parcial = [&]() -> std::optional<ResultadoIntento> {
        auto bueno = parcial_.coincide_con(*d_.pin);
        if (!bueno) return falla(std::move(bueno.error()));
        if (*bueno) {
            // Kept from a process that ended: its data may still be only in the system's
            // cache.
            if (auto r = parcial_.sincronizar_guardado(); !r) return falla(std::move(r.error()));
            return poner_en_sitio();
        }
        descartar(recibido);
        desde = 0;
        return std::nullopt;  // download it again from byte 0
    };
    if (d_.pin && desde > 0 && d_.tam && desde >= *d_.tam) {
        if (auto fin = completar_parcial()) return std::move(*fin);
    }

    // A second request only when a 416 showed the partial file complete but it failed its pin.
    while (true) {
        PeticionGet peticion;
        peticion.url = url;
        if (desde > 0) peticion.cabeceras.emplace_back("Range", fmt::format("bytes={}-", desde));
        bool fuera_de_rango = false;
        bool rango_roto = false;
        parcial_.abandonar();
        demasiado_ = false;

        peticion.al_responder = [&](const RespuestaHttp& r) -> Resultado<void> {
            if (desde > 0 && r.estado == 416) {
                fuera_de_rango = true;
                return fallo("rango fuera del objeto");  // stops the transfer; handled below
            }
            if (!es_2xx(r.estado)) {
                return fallo("{}: HTTP {}", d_.nombre, texto_estado_http(r.estado));
            }
            const bool reanudar = desde > 0 && r.estado == 206;
            if (auto c = comprobar_respuesta(r, reanudar ? desde : 0); !c) {
                // A store whose ranges are broken answers every resumption the same way:
                // only a download from byte 0 can finish there.
                rango_roto = reanudar;
                return c;
            }
            if (desde > 0 && !reanudar) {
                // The server sent the whole object: start again from byte 0.
                ajustar(d_.contador, recibido, 0);
                desde = 0;
            }
            return abrir(reanudar);
        };
        peticion.al_recibir = [&](std::string_view trozo) { return recibir(trozo, recibido); };
        peticion.al_latir = [&]() -> Resultado<void> {
            if (auto r = comprobar_pausa(); !r) return r;
            if (!parcial_.abierta()) return {};  // the window starts with the body
            return comprobar_goteo();
        };

        auto respuesta = origen_.cliente->get(peticion);
        if (fuera_de_rango) {
            if (auto fin = completar_parcial()) return std::move(*fin);
            continue;
        }
        if (rango_roto) return std::unexpected(Fallo{std::move(respuesta.error().error), true});
        if (demasiado_) {
            // What was kept is as long as the object and not it: start again from byte 0.
            parcial_.abandonar();
            return std::unexpected(Fallo{
                respuesta ? Error("respuesta demasiado larga") : std::move(respuesta.error().error),
                true});
        }
        if (!respuesta || !parcial_.abierta()) {
            // Keep every byte that arrived: the next attempt resumes after them.
            parcial_.guardar_lo_recibido();
            if (!respuesta) {
                return falla(respuesta.error().en_contexto(fmt::format("GET {}", d_.nombre),
                                                           fmt::format("leer {}", d_.nombre)));
            }
            return falla(
                Error(fmt::format("{}: HTTP {}", d_.nombre, texto_estado_http(respuesta->estado))));
        }
        break;
    }

    if (auto r = parcial_.terminar(); !r) return falla(std::move(r.error()));

    if (d_.pin) {
        std::string resumen = parcial_.resumen();
        if (resumen != *d_.pin) {
            return std::unexpected(
                Fallo{Error(fmt::format("{}: BLAKE3 {} no coincide con el pin {}", d_.nombre,
                                        resumen, *d_.pin)),
                      true});
        }
    }
    return poner_en_sitio();
}

Trabajo::ResultadoIntento Trabajo::poner_en_sitio() {
    if (!d_.en_sitio) return {};  // staged: the update's commit renames it
    if (auto r = reemplazar(d_.nombre, parcial_.ruta(), d_.destino, s_); !r) {
        return std::unexpected(Fallo{std::move(r.error())});
    }
    return {};
}

Resultado<void> Trabajo::intento(std::uint64_t& recibido) {
    if (auto r = comprobar_pausa(); !r) return r;
    auto url = url_objeto(origen_.base, d_.nombre);
    if (!url) return fallo(std::move(url.error()));
    const std::filesystem::path carpeta = d_.destino.parent_path();
    if (!carpeta.empty()) {
        if (auto r = crear_carpetas(carpeta); !r) return r;
    }
    auto r = transferir(*url, recibido);
    if (r) return {};
    if (r.error().descartar) {
        descartar(recibido);
    } else {
        // What the partial file keeps is what the next attempt starts from.
        ajustar(d_.contador, recibido, largo_de_archivo(parcial_.ruta()).value_or(0));
    }
    return fallo(std::move(r.error().error));
}

}  // namespace

bool coincide_con_pin(const std::filesystem::path& ruta, std::string_view pin) {
    return blake3_de_archivo(ruta) == pin;
}

std::filesystem::path ruta_parcial(const std::filesystem::path& destino,
                                   std::optional<std::string_view> pin) {
    std::filesystem::path ruta = destino;
    if (pin) {
        ruta += fmt::format(".{}.part", pin->substr(0, 16));
    } else {
        ruta += ".part";
    }
    return ruta;
}

Resultado<void> descargar_verificado(const Origen& origen, const Descarga& descarga,
                                     std::uint64_t& recibido, const Servicios& servicios) {
    Trabajo trabajo(origen, descarga, servicios);
    return trabajo.intento(recibido);
}

Resultado<void> descargar_con_reintentos(const Origen& origen, const Descarga& descarga,
                                         const Notificador& notificador,
                                         const Servicios& servicios) {
    Trabajo trabajo(origen, descarga, servicios);
    EstadoReintento estado;
    while (true) {
        auto r = trabajo.intento(estado.recibido);
        if (r) return {};
        if (auto seguir =
                tras_fallo_reanudable(estado, descarga.nombre, r.error(), notificador, servicios);
            !seguir) {
            return fallo(std::move(seguir.error()));
        }
    }
}

}  // namespace vk
