/*
 * Implements the HTTP client on libcurl. A client owns one share handle, through which its
 * transfer handles share DNS answers and TLS sessions, and a small pool of idle transfer handles.
 * Each request takes a handle from the pool or makes a new one, builds the header list and sets
 * the options. It then runs the transfer through callbacks that watch for the final header block,
 * and returns the handle to the pool if the handle could let go of the list. Failures are sorted
 * by phase: before a final header block, after one, or stopped by a caller's callback.
 */
#include "origen/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "origen/manija_http.hpp"

namespace vk {
namespace {

// Given to every new handle as its redirect limit.
constexpr long kMaxRedirecciones = 10;
// Idle transfer handles kept per client; more than the busiest moment (four block transfers
// and a plan request) so connections are not dropped needlessly.
constexpr size_t kManijasLibres = 8;

}  // namespace

// Everything a client holds: its options, the share handle, one mutex per kind of libcurl shared
// data for the share's lock callbacks, and the pool of idle handles guarded by its own mutex.
struct ClienteHttp::Estado {
    OpcionesCliente opciones;
    CURLSH* compartido = nullptr;
    // Indexed by the curl_lock_data value libcurl passes, so each kind of shared data has its own
    // mutex; CURL_LOCK_DATA_LAST as the size makes every enumerator a valid index.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> candados;
    std::mutex mutex_libres;
    std::vector<std::unique_ptr<ManijaHttp>> libres;

    Estado() = default;
    Estado(const Estado&) = delete;
    Estado& operator=(const Estado&) = delete;
    ~Estado() {
        libres.clear();  // the handles use the share: they go first
        // Stays null when curl_share_init failed, hence the check.
        if (compartido != nullptr) curl_share_cleanup(compartido);
    }

    // libcurl hands back the pointer registered as CURLSHOPT_USERDATA, and the mutex for that kind
    // of data is locked. The access mode is ignored, so readers also exclude each other.
    static void bloquear(CURL*, curl_lock_data dato, curl_lock_access, void* usuario) {
        static_cast<Estado*>(usuario)->candados[static_cast<size_t>(dato)].lock();
    }
    static void desbloquear(CURL*, curl_lock_data dato, void* usuario) {
        static_cast<Estado*>(usuario)->candados[static_cast<size_t>(dato)].unlock();
    }

    // Must run before any handle is made, since nueva_manija passes the share to each new handle.
    Resultado<void> preparar_compartido() {
        compartido = curl_share_init();
        if (compartido == nullptr) return fallo("libcurl no pudo crear su estado compartido");
        CURLSHcode c = CURLSHE_OK;
        // Once c holds an error, the remaining options are skipped, so the text returned below
        // names the first failure.
        auto fijar = [&](CURLSHoption opcion, auto valor) {
            if (c == CURLSHE_OK) c = curl_share_setopt(compartido, opcion, valor);
        };
        fijar(CURLSHOPT_LOCKFUNC, &Estado::bloquear);
        fijar(CURLSHOPT_UNLOCKFUNC, &Estado::desbloquear);
        // libcurl keeps this raw pointer, so the Estado must stay at one address; it is
        // non-copyable and lives behind a unique_ptr.
        fijar(CURLSHOPT_USERDATA, static_cast<void*>(this));
        // Connections cannot be shared between concurrent transfers in this libcurl; each
        // handle keeps its own (see ManijaHttp).
        fijar(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        fijar(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (c != CURLSHE_OK) return fallo(curl_share_strerror(c));
        return {};
    }

    // The connect limit comes from limite_conexion and the no-data limit from limite_lectura;
    // every handle gets the client's share.
    Resultado<std::unique_ptr<ManijaHttp>> nueva_manija() {
        return ManijaHttp::crear({.limite_conexion = opciones.limite_conexion,
                                  .limite_sin_datos = opciones.limite_lectura,
                                  .redirecciones = kMaxRedirecciones,
                                  .compartido = compartido});
    }

    // The most recently returned handle is reused first. The mutex is released before a new handle
    // is made, so a slow creation does not hold up other threads.
    Resultado<std::unique_ptr<ManijaHttp>> tomar() {
        {
            std::lock_guard bloqueo(mutex_libres);
            if (!libres.empty()) {
                auto m = std::move(libres.back());
                libres.pop_back();
                return m;
            }
        }
        return nueva_manija();
    }

    void devolver(std::unique_ptr<ManijaHttp> m) {
        std::lock_guard bloqueo(mutex_libres);
        // Once the pool holds kManijasLibres handles, a returned one is not kept and is destroyed
        // with m here, under the mutex.
        if (libres.size() < kManijasLibres) libres.push_back(std::move(m));
    }

    ResultadoHttp<RespuestaHttp> transferir(const PeticionGet& peticion, bool solo_cabeceras);
};

ResultadoHttp<RespuestaHttp> ClienteHttp::Estado::transferir(const PeticionGet& peticion,
                                                             bool solo_cabeceras) {
    auto tomada = tomar();
    if (!tomada) return std::unexpected(FalloHttp{FalloHttp::Fase::peticion, tomada.error()});
    std::unique_ptr<ManijaHttp> m = std::move(*tomada);

    curl_slist* lista = nullptr;
    for (const auto& [nombre, valor] : peticion.cabeceras) {
        curl_slist* nueva = curl_slist_append(lista, fmt::format("{}: {}", nombre, valor).c_str());
        // On an allocation failure, the list built so far is freed and the handle, on which
        // nothing has been set yet, goes back to the pool.
        if (nueva == nullptr) {
            curl_slist_free_all(lista);
            devolver(std::move(m));
            return std::unexpected(
                FalloHttp{FalloHttp::Fase::peticion, Error("sin memoria para las cabeceras")});
        }
        lista = nueva;
    }

    // A default Resultado<void> is success. After the first option that fails, poner does nothing,
    // the transfer is skipped, and the cleanup below still runs.
    Resultado<void> puesta;
    const auto poner = [&](CURLoption opcion, auto valor) {
        if (puesta) puesta = m->fijar(opcion, valor);
    };
    poner(CURLOPT_URL, peticion.url.c_str());
    // HTTPGET is set explicitly on the GET path so that a reused handle whose last request was a
    // HEAD goes back to fetching bodies.
    if (solo_cabeceras) {
        poner(CURLOPT_NOBODY, 1L);
    } else {
        poner(CURLOPT_HTTPGET, 1L);
    }
    // Set even when lista is null, which clears any list a previous request left on the handle.
    poner(CURLOPT_HTTPHEADER, lista);
    // 0 means no limit to libcurl. A given limit below 1 ms is raised to 1, so for example 0 ms
    // still limits the request instead of disabling the limit.
    poner(CURLOPT_TIMEOUT_MS,
          peticion.limite_total
              ? std::max<long>(1, static_cast<long>(peticion.limite_total->count()))
              : 0L);

    // The header blocks; the final response once it is complete.
    LectorCabeceras cabeceras(/*sigue_redirecciones=*/true);
    Receptor receptor;
    // Every header line goes to the reader. al_responder runs only when leer reports a complete
    // final block and the caller gave a callback; an error from it stops the transfer.
    receptor.al_cabecera = [&](std::string_view linea) -> Resultado<void> {
        if (!cabeceras.leer(linea) || !peticion.al_responder) return {};
        return peticion.al_responder(*cabeceras.final());
    };
    receptor.al_cuerpo = peticion.al_recibir;
    receptor.al_latir = peticion.al_latir;
    FinTransferencia fin;
    if (puesta) fin = m->realizar(receptor);
    // libcurl's last status, used only when no header block was recognised.
    const long codigo = m->estado();

    // The list is freed below: the handle must not keep pointing at it. A handle that cannot
    // let go of it is not reused.
    const bool soltada = static_cast<bool>(m->fijar(CURLOPT_HTTPHEADER, nullptr));
    curl_slist_free_all(lista);
    if (soltada) devolver(std::move(m));

    // Checks run in this order: an option failure, then a stop by the caller's callback, then a
    // libcurl error.
    if (!puesta) return std::unexpected(FalloHttp{FalloHttp::Fase::peticion, puesta.error()});
    if (fin.parada) return std::unexpected(FalloHttp{FalloHttp::Fase::cancelada, *fin.error});
    if (fin.error) {
        // A libcurl error after the final headers arrived is a body failure; for example, a
        // connection cut after 1000 body bytes gives cuerpo, a refused connection gives peticion.
        auto fase = cabeceras.final() ? FalloHttp::Fase::cuerpo : FalloHttp::Fase::peticion;
        return std::unexpected(FalloHttp{fase, std::move(*fin.error)});
    }
    if (!cabeceras.final()) {
        // A response without a header block we recognised; keep what libcurl saw.
        return RespuestaHttp{.estado = static_cast<int>(codigo), .cabeceras = {}};
    }
    return *cabeceras.final();
}

void iniciar_http() {
    static std::once_flag una_vez;
    // call_once makes every later call a no-op, even from several threads.
    std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Picks the context by phase; a cancelled transfer's error is the caller's own and is returned
// without context.
Error FalloHttp::en_contexto(std::string al_pedir, std::string al_leer) const {
    switch (fase) {
        case Fase::peticion:
            return error.con_contexto(std::move(al_pedir));
        case Fase::cuerpo:
            return error.con_contexto(std::move(al_leer));
        case Fase::cancelada:
            break;
    }
    return error;
}

OpcionesCliente opciones_de_origen() {
    return {.limite_conexion = std::chrono::seconds(15),
            .limite_lectura = std::chrono::seconds(60)};
}

ClienteHttp::ClienteHttp(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
ClienteHttp::~ClienteHttp() = default;

// The share and a first handle are prepared before the client exists, so a ClienteHttp is only
// made with a working Estado.
Resultado<std::shared_ptr<ClienteHttp>> ClienteHttp::crear(const OpcionesCliente& opciones) {
    auto estado = std::make_unique<Estado>();
    estado->opciones = opciones;
    if (auto r = estado->preparar_compartido(); !r) return fallo(r.error());
    // One handle made at once: a client that cannot transfer fails here, not later.
    auto primera = estado->nueva_manija();
    if (!primera) return fallo(primera.error());
    estado->devolver(std::move(*primera));
    // new rather than make_shared because the constructor is private.
    return std::shared_ptr<ClienteHttp>(new ClienteHttp(std::move(estado)));
}

ResultadoHttp<RespuestaHttp> ClienteHttp::get(const PeticionGet& peticion) {
    return estado_->transferir(peticion, false);
}

ResultadoHttp<RespuestaHttp> ClienteHttp::head(
    std::string url, std::optional<std::chrono::milliseconds> limite_total) {
    // No callbacks are set, so only the returned status and headers carry information.
    PeticionGet p;
    p.url = std::move(url);
    p.limite_total = limite_total;
    return estado_->transferir(p, true);
}

ResultadoHttp<RespuestaConCuerpo> ClienteHttp::obtener(
    std::string url, std::optional<std::chrono::milliseconds> limite_total,
    std::optional<std::uint64_t> tope) {
    // The callbacks capture these locals by reference; this works because transferir runs the
    // whole transfer before returning.
    RespuestaConCuerpo completa;
    bool sin_cuerpo = false;
    PeticionGet p;
    p.url = std::move(url);
    p.limite_total = limite_total;
    // For a non-2xx status, the status and headers are saved and the transfer is stopped with an
    // error. sin_cuerpo then makes the function return them as a normal result instead of the
    // cancellation.
    p.al_responder = [&](const RespuestaHttp& r) -> Resultado<void> {
        if (es_2xx(r.estado)) {
            const auto anunciado = largo_anunciado(r.cabeceras);
            // Example: with tope 1048576 and Content-Length 1073741824, this fails before any body
            // byte is read.
            if (tope && anunciado && *anunciado > *tope) {
                return fallo("el servidor anuncia {} bytes y el máximo es {}", *anunciado, *tope);
            }
            // The announced size, when allowed, is taken at once: no doubling on the way.
            if (tope && anunciado) completa.cuerpo.reserve(static_cast<std::size_t>(*anunciado));
            return {};
        }
        completa.estado = r.estado;
        completa.cabeceras = r.cabeceras;
        sin_cuerpo = true;
        return fallo("estado sin cuerpo");  // stops the transfer; not reported
    };
    p.al_recibir = [&](std::string_view trozo) -> Resultado<void> {
        // Compares against the room left rather than summing, so nothing overflows; the body never
        // exceeds tope. With tope 64 and 60 bytes held, a 5-byte chunk fails and a 4-byte one
        // fills it exactly.
        if (tope && trozo.size() > *tope - completa.cuerpo.size()) {
            return fallo("la respuesta pasa de {} bytes", *tope);
        }
        completa.cuerpo.append(trozo);
        return {};
    };
    auto r = estado_->transferir(p, false);
    // Checked before r, because r holds the deliberate stop. Clearing makes the body of a non-2xx
    // result always empty.
    if (sin_cuerpo) {
        completa.cuerpo.clear();
        return completa;
    }
    if (!r) return std::unexpected(std::move(r.error()));
    // Status and headers come from the finished transfer; for a 2xx, al_responder only checked the
    // size.
    completa.estado = r->estado;
    completa.cabeceras = std::move(r->cabeceras);
    return completa;
}

}  // namespace vk
