#include "origen/descarga.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "base/blake3.hpp"
#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "origen/http.hpp"
#include "origen/reemplazo.hpp"
#include "plataforma/archivos.hpp"

namespace vk {
namespace {

// libcurl hands the body out in pieces that do not fall on BLAKE3's chunk boundaries, which
// keeps the hasher off its wide SIMD path. The body is staged in runs of 64 KiB (four of the
// hasher's widest 16-chunk batches) that start at multiples of 64 KiB of the file, and each
// run is hashed and written whole. A run small enough to stay in the processor's cache
// between the copy in, the hash and the write is what makes this cheaper than writing the
// pieces directly; 1 MiB runs measured twice as slow.
constexpr std::size_t kTanda = 64 * 1024;
// The job's one buffer: its first `kTanda` bytes stage the body; rehashing a resumed partial
// file reads it in blocks of the whole buffer.
constexpr std::size_t kBloque = 1 << 20;
// Every this many bytes written, the partial file's data is sent on to the disk, so the flush
// before its rename waits for the last stretch only, not the whole object.
constexpr std::size_t kAdelanto = 1 << 20;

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

// The state of one job across its attempts: the buffer lives as long as the job.
class Trabajo {
  public:
    Trabajo(const Origen& origen, const Descarga& d, const Servicios& s)
        : origen_(origen), d_(d), s_(s), bufer_(std::make_unique_for_overwrite<char[]>(kBloque)) {}

    Resultado<void> intento(std::uint64_t& recibido);

  private:
    // How one attempt ended when it did not succeed.
    struct Fallo {
        Error error;
        bool descartar = false;  // the finished file failed its pin
    };
    using ResultadoIntento = std::expected<void, Fallo>;

    ResultadoIntento transferir(const std::string& url, std::uint64_t& recibido);
    Resultado<void> abrir(bool reanudar);
    Resultado<void> recibir(std::string_view trozo, std::uint64_t& recibido);
    Resultado<void> volcar();
    Resultado<void> comprobar_goteo();
    // The answer's Content-Length and Content-Range against the request (a body from byte
    // `desde`) and the expected size.
    Resultado<void> comprobar_respuesta(const RespuestaHttp& r, std::uint64_t desde) const;
    // Hashes the whole partial file; true when it matches the pin.
    Resultado<bool> verificar_parcial();
    Resultado<void> sincronizar_parcial();
    Error error_de_parcial(std::string_view accion, Error e) const {
        return std::move(e).con_contexto(
            fmt::format("{} {}", accion, parcial_.filename().string()));
    }
    void descartar(std::uint64_t& recibido) {
        ajustar(d_.contador, recibido, 0);
        // A partial file that cannot be deleted is truncated by the next fresh attempt.
        (void)s_.archivos.borrar(parcial_);
    }

    const Origen& origen_;
    const Descarga& d_;
    const Servicios& s_;
    std::unique_ptr<char[]> bufer_;
    std::filesystem::path parcial_;

    // Per attempt.
    std::optional<Fichero> fichero_;
    std::optional<Blake3> hasher_;
    std::size_t lleno_ = 0;          // staged bytes at the start of `bufer_`
    std::size_t en_disco_ = 0;       // of those, the first ones already in the file (a resume)
    std::size_t sin_adelantar_ = 0;  // written since the last `adelantar_escritura`
    bool demasiado_ = false;         // the body ran past the expected size
    Reloj::Instante inicio_ventana_{};
    std::uint64_t bytes_ventana_ = 0;
};

Resultado<void> Trabajo::abrir(bool reanudar) {
    lleno_ = 0;
    en_disco_ = 0;
    sin_adelantar_ = 0;
    if (d_.pin) hasher_.emplace();
    if (reanudar) {
        auto lectura = Fichero::abrir(parcial_, Fichero::Modo::leer);
        if (!lectura) return fallo(error_de_parcial("leer", std::move(lectura.error())));
        std::size_t lleno = 0;
        while (true) {
            auto n = lectura->leer(std::span<char>(bufer_.get() + lleno, kBloque - lleno));
            if (!n) return fallo(error_de_parcial("leer", std::move(n.error())));
            if (*n == 0) break;
            lleno += *n;
            if (lleno == kBloque) {
                hasher_->actualizar(std::string_view(bufer_.get(), kBloque));
                lleno = 0;
            }
        }
        (void)lectura->cerrar();  // read only: nothing to lose
        // The kept bytes past the last whole run stay staged (already on disk), so the runs of
        // new bytes start at multiples of `kTanda` again.
        const std::size_t alineado = lleno - lleno % kTanda;
        hasher_->actualizar(std::string_view(bufer_.get(), alineado));
        std::memmove(bufer_.get(), bufer_.get() + alineado, lleno - alineado);
        lleno_ = en_disco_ = lleno - alineado;
    }
    auto f = Fichero::abrir(parcial_, reanudar ? Fichero::Modo::anexar : Fichero::Modo::crear);
    if (!f) return fallo(error_de_parcial("escribir", std::move(f.error())));
    fichero_.emplace(std::move(*f));
    inicio_ventana_ = s_.reloj.ahora();
    bytes_ventana_ = 0;
    return {};
}

Resultado<void> Trabajo::volcar() {
    const std::string_view tanda(bufer_.get(), lleno_);
    const std::size_t ya = en_disco_;
    lleno_ = 0;
    en_disco_ = 0;
    if (hasher_) hasher_->actualizar(tanda);
    if (auto r = fichero_->escribir(tanda.substr(ya)); !r) {
        return fallo(error_de_parcial("escribir", std::move(r.error())));
    }
    sin_adelantar_ += tanda.size() - ya;
    if (sin_adelantar_ >= kAdelanto) {
        fichero_->adelantar_escritura();
        sin_adelantar_ = 0;
    }
    return {};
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
    while (!trozo.empty()) {
        const std::size_t cabe = std::min(trozo.size(), kTanda - lleno_);
        std::memcpy(bufer_.get() + lleno_, trozo.data(), cabe);
        lleno_ += cabe;
        trozo.remove_prefix(cabe);
        if (lleno_ == kTanda) {
            if (auto r = volcar(); !r) return r;
        }
    }
    return comprobar_goteo();
}

Resultado<void> Trabajo::comprobar_goteo() {
    const Reloj::Instante ahora = s_.reloj.ahora();
    const Reloj::Duracion transcurrido = ahora - inicio_ventana_;
    if (transcurrido < kVentanaGoteo) return {};
    const auto segundos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(transcurrido).count());
    if (bytes_ventana_ >= kMinimoGoteo * segundos) {
        inicio_ventana_ = ahora;
        bytes_ventana_ = 0;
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

Resultado<bool> Trabajo::verificar_parcial() {
    auto lectura = Fichero::abrir(parcial_, Fichero::Modo::leer);
    if (!lectura) return fallo(error_de_parcial("leer", std::move(lectura.error())));
    Blake3 hasher;
    while (true) {
        auto n = lectura->leer(std::span<char>(bufer_.get(), kBloque));
        if (!n) return fallo(error_de_parcial("leer", std::move(n.error())));
        if (*n == 0) break;
        hasher.actualizar(std::string_view(bufer_.get(), *n));
    }
    (void)lectura->cerrar();  // read only: nothing to lose
    return hasher.hex() == *d_.pin;
}

Resultado<void> Trabajo::sincronizar_parcial() {
    auto f = Fichero::abrir(parcial_, Fichero::Modo::anexar);
    if (!f) return fallo(error_de_parcial("escribir", std::move(f.error())));
    if (auto r = f->sincronizar(); !r)
        return fallo(error_de_parcial("escribir", std::move(r.error())));
    if (auto r = f->cerrar(); !r) return fallo(error_de_parcial("escribir", std::move(r.error())));
    return {};
}

Trabajo::ResultadoIntento Trabajo::transferir(const std::string& url, std::uint64_t& recibido) {
    auto falla = [](Error e) { return std::unexpected(Fallo{std::move(e)}); };

    std::uint64_t desde = 0;
    if (d_.pin) desde = largo_de_archivo(parcial_).value_or(0);
    if (d_.tam && desde > *d_.tam) {
        // Longer than the object can be: not worth hashing, nor resuming.
        ajustar(d_.contador, recibido, 0);
        (void)s_.archivos.borrar(parcial_);
        desde = 0;
    }
    ajustar(d_.contador, recibido, desde);

    // A kept partial file that already holds the whole object (the process ended between its
    // last byte and the rename): check it instead of asking for a range past the end.
    auto completar_parcial = [&]() -> std::optional<ResultadoIntento> {
        auto bueno = verificar_parcial();
        if (!bueno) return falla(std::move(bueno.error()));
        if (*bueno) {
            // Kept from a process that ended: its data may still be only in the system's
            // cache.
            if (auto r = sincronizar_parcial(); !r) return falla(std::move(r.error()));
            if (auto r = reemplazar(d_.nombre, parcial_, d_.destino, s_); !r) {
                return falla(std::move(r.error()));
            }
            return ResultadoIntento{};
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
        fichero_.reset();
        hasher_.reset();
        lleno_ = en_disco_ = 0;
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
            if (auto c = comprobar_respuesta(r, reanudar ? desde : 0); !c) return c;
            if (desde > 0 && !reanudar) {
                // The server sent the whole object: start again from byte 0.
                ajustar(d_.contador, recibido, 0);
                desde = 0;
            }
            return abrir(reanudar);
        };
        peticion.al_recibir = [&](std::string_view trozo) { return recibir(trozo, recibido); };
        peticion.al_latir = [&]() -> Resultado<void> {
            if (!fichero_) return {};  // the window starts with the body
            return comprobar_goteo();
        };

        auto respuesta = origen_.cliente->get(peticion);
        if (fuera_de_rango) {
            if (auto fin = completar_parcial()) return std::move(*fin);
            continue;
        }
        if (demasiado_) {
            // What was kept is as long as the object and not it: start again from byte 0.
            (void)fichero_->cerrar();
            fichero_.reset();
            return std::unexpected(Fallo{
                respuesta ? Error("respuesta demasiado larga") : std::move(respuesta.error().error),
                true});
        }
        if (!respuesta || !fichero_) {
            // Keep every byte that arrived: the next attempt resumes after them.
            if (fichero_) {
                (void)volcar();
                (void)fichero_->cerrar();
                fichero_.reset();
            }
            if (!respuesta) {
                return falla(respuesta.error().en_contexto(fmt::format("GET {}", d_.nombre),
                                                           fmt::format("leer {}", d_.nombre)));
            }
            return falla(
                Error(fmt::format("{}: HTTP {}", d_.nombre, texto_estado_http(respuesta->estado))));
        }
        break;
    }

    // The data reaches the disk before the rename puts the file at its final name: after a
    // power loss a file at that name holds what was verified, never a hole of the right size
    // (which the plan, looking at sizes only, would take for the block).
    auto volcado = volcar();
    Resultado<void> sincronizado;
    if (volcado) sincronizado = fichero_->sincronizar();
    auto cerrado = fichero_->cerrar();
    fichero_.reset();
    if (!volcado) return falla(std::move(volcado.error()));
    if (!sincronizado) return falla(error_de_parcial("escribir", std::move(sincronizado.error())));
    if (!cerrado) return falla(error_de_parcial("escribir", std::move(cerrado.error())));

    if (d_.pin) {
        std::string resumen = hasher_->hex();
        if (resumen != *d_.pin) {
            return std::unexpected(
                Fallo{Error(fmt::format("{}: BLAKE3 {} no coincide con el pin {}", d_.nombre,
                                        resumen, *d_.pin)),
                      true});
        }
    }
    if (auto r = reemplazar(d_.nombre, parcial_, d_.destino, s_); !r) {
        return falla(std::move(r.error()));
    }
    return {};
}

Resultado<void> Trabajo::intento(std::uint64_t& recibido) {
    auto url = url_objeto(origen_.base, d_.nombre);
    if (!url) return fallo(std::move(url.error()));
    const std::filesystem::path carpeta = d_.destino.parent_path();
    if (!carpeta.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(carpeta, ec);
        if (ec) return fallo(error_del_sistema(ec));
    }
    parcial_ = ruta_parcial(d_.destino, d_.pin);

    auto r = transferir(*url, recibido);
    if (r) return {};
    if (r.error().descartar) {
        descartar(recibido);
    } else {
        // What the partial file keeps is what the next attempt starts from.
        ajustar(d_.contador, recibido, largo_de_archivo(parcial_).value_or(0));
    }
    return fallo(std::move(r.error().error));
}

}  // namespace

bool coincide_con_pin(const std::filesystem::path& ruta, std::string_view pin) {
    auto lectura = Fichero::abrir(ruta, Fichero::Modo::leer);
    if (!lectura) return false;
    const auto bufer = std::make_unique_for_overwrite<char[]>(kBloque);
    Blake3 hasher;
    while (true) {
        auto n = lectura->leer(std::span<char>(bufer.get(), kBloque));
        if (!n) return false;
        if (*n == 0) break;
        hasher.actualizar(std::string_view(bufer.get(), *n));
    }
    return hasher.hex() == pin;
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
