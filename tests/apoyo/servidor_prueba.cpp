#include "apoyo/servidor_prueba.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vk::prueba {
namespace {

// One thread per connection, joined at shutdown: a trickling or waiting response never
// keeps another connection waiting for a free worker, as a fixed pool would.
class HiloPorConexion final : public httplib::TaskQueue {
  public:
    // Finished threads are joined and dropped first, so the list holds only running threads plus
    // this one. The flag is shared because the thread sets it after `fn` returns while the list
    // reads it.
    void enqueue(std::function<void()> fn) override {
        std::lock_guard bloqueo(mutex_);
        recoger_terminados();
        auto terminado = std::make_shared<std::atomic<bool>>(false);
        hilos_.push_back({std::thread([fn = std::move(fn), terminado] {
                              fn();
                              *terminado = true;
                          }),
                          terminado});
    }
    // Joins every thread, running ones too, so no connection thread outlives the queue.
    void shutdown() override {
        std::lock_guard bloqueo(mutex_);
        for (auto& h : hilos_)
            h.hilo.join();
        hilos_.clear();
    }

  private:
    struct Hilo {
        std::thread hilo;
        std::shared_ptr<std::atomic<bool>> terminado;
    };
    void recoger_terminados() {
        std::erase_if(hilos_, [](Hilo& h) {
            if (!*h.terminado) return false;
            h.hilo.join();
            return true;
        });
    }
    std::mutex mutex_;
    std::vector<Hilo> hilos_;
};

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string etiqueta_de(std::string_view datos) {
    // The FNV-1a 64-bit offset basis and prime; the same bytes always give the same tag.
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : datos) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char texto[19];
    // Sixteen hex digits and the NUL fit in 19 chars. The quotes make it an HTTP entity-tag.
    std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(h));
    return std::string("\"") + texto + "\"";
}

bool leer_numero(std::string_view s, std::size_t& n) {
    if (s.empty()) return false;
    // from_chars takes only digits here and fails on overflow, and the end check rejects trailing
    // text, so "12x" and " 12" are not numbers.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && p == s.data() + s.size();
}

// A single byte range of an object of `total` bytes. nullopt: not a single byte range
// (serve the whole object); a range with desde > hasta: not satisfiable.
struct Tramo {
    std::size_t desde, hasta;  // inclusive
};
// For total 10: "bytes=-3" gives 7..9, "bytes=-20" gives 0..9, "bytes=2-" and "bytes=2-50" give
// 2..9, "bytes=10-" and "bytes=-0" give an unsatisfiable range, and "bytes=5-3" or "bytes=0-1,4-5"
// give nullopt.
std::optional<Tramo> leer_range(std::string_view valor, std::size_t total) {
    if (!valor.starts_with("bytes=")) return std::nullopt;
    valor.remove_prefix(6);
    if (valor.find(',') != std::string_view::npos) return std::nullopt;
    std::size_t guion = valor.find('-');
    if (guion == std::string_view::npos) return std::nullopt;
    std::string_view a = valor.substr(0, guion), b = valor.substr(guion + 1);
    std::size_t x = 0, y = 0;
    if (a.empty()) {  // the last y bytes
        if (!leer_numero(b, y)) return std::nullopt;
        // A zero-length suffix, or any suffix of an empty object, cannot be served.
        if (y == 0 || total == 0) return Tramo{1, 0};
        return Tramo{total - std::min(y, total), total - 1};
    }
    if (!leer_numero(a, x)) return std::nullopt;
    if (b.empty()) {
        y = total == 0 ? 0 : total - 1;
    } else {
        if (!leer_numero(b, y) || y < x) return std::nullopt;
        y = std::min(y, total == 0 ? 0 : total - 1);
    }
    // Checked after the end is clamped, so a start at or past the end is always unsatisfiable, an
    // empty object included.
    if (x >= total) return Tramo{1, 0};
    return Tramo{x, y};
}

bool key_de_carpeta_segura(std::string_view key) {
    // Keys are joined to the folder, so keys starting with a slash and any "." or ".." segment,
    // split on either slash, are refused, e.g. "a/../b" or "a\..\b".
    if (key.empty() || key.front() == '/' || key.front() == '\\') return false;
    std::size_t inicio = 0;
    // Using `<=` lets the empty segment after a trailing separator be checked; the loop ends once
    // `inicio` passes the end.
    while (inicio <= key.size()) {
        std::size_t fin = key.find_first_of("/\\", inicio);
        if (fin == std::string_view::npos) fin = key.size();
        std::string_view s = key.substr(inicio, fin - inicio);
        if (s == "." || s == "..") return false;
        inicio = fin + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> PeticionRecibida::cabecera(std::string_view nombre) const {
    for (const auto& [n, v] : cabeceras) {
        if (igual_sin_mayusculas(n, nombre)) return v;
    }
    return std::nullopt;
}

// An empty path means no folder: `carpeta_` stays unset.
ServidorPrueba::ServidorPrueba() : ServidorPrueba(std::filesystem::path()) {}

ServidorPrueba::ServidorPrueba(std::filesystem::path carpeta) {
    if (!carpeta.empty()) carpeta_ = std::move(carpeta);
    // httplib calls this to build its task queue, so each connection gets its own thread instead
    // of a worker from a fixed pool.
    servidor_.new_task_queue = [] { return new HiloPorConexion(); };
    // Keep connections open long enough for clients to reuse them across a test.
    servidor_.set_keep_alive_max_count(100000);
    servidor_.set_keep_alive_timeout(2);
    servidor_.set_tcp_nodelay(true);  // headers and body go out at once, not 40 ms apart
    // Runs before routing for every request of any method or path, so requests that later 404 or
    // fail are still logged. Returning Unhandled lets routing go on.
    servidor_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        PeticionRecibida p;
        p.metodo = req.method;
        p.ruta = req.path.starts_with('/') ? req.path.substr(1) : req.path;
        std::size_t q = req.target.find('?');
        if (q != std::string::npos) p.consulta = req.target.substr(q + 1);
        for (const auto& [n, v] : req.headers) {
            // httplib adds these itself; they were not sent by the client.
            if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" ||
                n == "LOCAL_PORT") {
                continue;
            }
            p.cabeceras.emplace_back(n, v);
        }
        // Requests on one keep-alive connection share the client port, which is what `conexiones`
        // counts.
        p.puerto_cliente = req.remote_port;
        std::lock_guard bloqueo(mutex_);
        registro_.push_back(std::move(p));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto atender = [this](const httplib::Request& req, httplib::Response& res) {
        this->atender(req, res);
    };
    // The regex matches every path, so this one route serves all keys.
    servidor_.Get(".*", atender);  // also serves HEAD
    puerto_ = servidor_.bind_to_any_port("127.0.0.1");
    if (puerto_ <= 0) throw std::runtime_error("el servidor de prueba no pudo abrir un puerto");
    hilo_escucha_ = std::thread([this] { servidor_.listen_after_bind(); });
    // httplib's stop() does nothing before the accept loop has started, so a server stopped
    // right away would never end: wait for the loop.
    while (!servidor_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorPrueba::~ServidorPrueba() {
    parar();
}

void ServidorPrueba::parar() {
    {
        std::lock_guard bloqueo(mutex_);
        // Set under the lock so a waiter in `esperar` cannot miss it between its check and its
        // wait.
        parando_ = true;
    }
    parada_.notify_all();
    // stop ends the accept loop, and the join waits until `listen_after_bind` has returned.
    servidor_.stop();
    if (hilo_escucha_.joinable()) hilo_escucha_.join();
}

std::string ServidorPrueba::base() const {
    return "http://127.0.0.1:" + std::to_string(puerto_);
}

std::string ServidorPrueba::url(std::string_view key) const {
    return base() + "/" + std::string(key);
}

void ServidorPrueba::poner(std::string key, std::string contenido) {
    std::lock_guard bloqueo(mutex_);
    objetos_.insert_or_assign(std::move(key), std::move(contenido));
}

void ServidorPrueba::quitar(std::string_view key) {
    std::lock_guard bloqueo(mutex_);
    // Finding first lets the transparent comparator take the string_view without building a
    // std::string.
    if (auto it = objetos_.find(key); it != objetos_.end()) objetos_.erase(it);
}

void ServidorPrueba::programar(std::string key, Conducta c, std::size_t veces) {
    // Dropped here because an entry's count is decremented and the entry is popped only when the
    // count reaches zero.
    if (veces == 0) return;
    std::lock_guard bloqueo(mutex_);
    guiones_[std::move(key)].cola.emplace_back(c, veces);
}

void ServidorPrueba::programar_siempre(std::string key, Conducta c) {
    std::lock_guard bloqueo(mutex_);
    guiones_[std::move(key)].siempre = c;
}

void ServidorPrueba::responder(std::string key, Manejador m) {
    std::lock_guard bloqueo(mutex_);
    manejadores_.insert_or_assign(std::move(key), std::move(m));
}

std::size_t ServidorPrueba::peticiones(std::string_view key) const {
    std::lock_guard bloqueo(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(registro_, [&](const PeticionRecibida& p) { return p.ruta == key; }));
}

std::vector<PeticionRecibida> ServidorPrueba::registro() const {
    std::lock_guard bloqueo(mutex_);
    return registro_;
}

std::vector<PeticionRecibida> ServidorPrueba::registro(std::string_view key) const {
    std::lock_guard bloqueo(mutex_);
    std::vector<PeticionRecibida> out;
    for (const auto& p : registro_) {
        if (p.ruta == key) out.push_back(p);
    }
    return out;
}

std::size_t ServidorPrueba::conexiones() const {
    std::lock_guard bloqueo(mutex_);
    std::set<int> puertos;
    for (const auto& p : registro_)
        puertos.insert(p.puerto_cliente);
    return puertos.size();
}

// E.g. programar(k, status 503, 2) then programar(k, status 404): the next requests for k get 503,
// 503, 404, then `siempre` if set, else a normal answer.
Conducta ServidorPrueba::siguiente_conducta(const std::string& key) {
    std::lock_guard bloqueo(mutex_);
    auto it = guiones_.find(key);
    if (it == guiones_.end()) return {};
    Guion& g = it->second;
    if (!g.cola.empty()) {
        Conducta c = g.cola.front().first;
        if (--g.cola.front().second == 0) g.cola.pop_front();
        return c;
    }
    return g.siempre.value_or(Conducta{});
}

std::optional<std::string> ServidorPrueba::buscar_objeto(const std::string& key) const {
    {
        std::lock_guard bloqueo(mutex_);
        // The map is read under the lock; the file is read outside it, so a large file does not
        // hold up other requests.
        if (auto it = objetos_.find(key); it != objetos_.end()) return it->second;
    }
    if (!carpeta_ || !key_de_carpeta_segura(key)) return std::nullopt;
    std::filesystem::path ruta = *carpeta_ / key;
    std::error_code ec;
    // The error_code overload turns a missing or odd path into a plain not-found instead of an
    // exception.
    if (!std::filesystem::is_regular_file(ruta, ec)) return std::nullopt;
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ServidorPrueba::esperar(std::chrono::milliseconds d) {
    std::unique_lock bloqueo(mutex_);
    return !parada_.wait_for(bloqueo, d, [this] { return parando_; });
}

void ServidorPrueba::atender(const httplib::Request& req, httplib::Response& res) {
    // httplib would cut the body to the Range itself after this handler, and it does not
    // answer every case correctly; the ranges are answered here and its copy is cleared. The
    // request object belongs to httplib's connection loop and is not const there.
    const_cast<httplib::Request&>(req).ranges.clear();

    const std::string key = req.path.starts_with('/') ? req.path.substr(1) : req.path;
    // Each request for the key, whether it ends in a handler, a 404 or an object, uses up one
    // scripted entry.
    const Conducta c = siguiente_conducta(key);
    // A stop during the delay ends the request with 503 instead of waiting on.
    if (c.retraso_cabeceras.count() > 0 && !esperar(c.retraso_cabeceras)) {
        res.status = 503;
        return;
    }
    if (c.estado != 0) {
        res.status = c.estado;
        res.set_content("estado " + std::to_string(c.estado), "text/plain");
        return;
    }
    Manejador propio;
    {
        std::lock_guard bloqueo(mutex_);
        // The handler is copied under the lock and called outside it, so it may wait without
        // blocking others.
        if (auto it = manejadores_.find(key); it != manejadores_.end()) propio = it->second;
    }
    if (propio) {
        propio(req, res);
        return;
    }

    auto objeto = buscar_objeto(key);
    if (!objeto) {
        res.status = 404;
        res.set_content("no existe: " + key, "text/plain");
        return;
    }
    // The tag is taken from the stored bytes before any corruption, so a corrupted body still
    // carries the true object's ETag.
    res.set_header("ETag", etiqueta_de(*objeto));
    res.set_header("Accept-Ranges", "bytes");
    // Bitwise NOT flips every bit of that one byte; an offset at or past the object's end changes
    // nothing.
    if (c.corromper_byte && *c.corromper_byte < objeto->size()) {
        (*objeto)[*c.corromper_byte] = static_cast<char>(~(*objeto)[*c.corromper_byte]);
    }

    const std::size_t total = objeto->size();
    std::size_t desde = 0, hasta = total;  // [desde, hasta)
    res.status = 200;
    if (!c.ignorar_range && req.has_header("Range")) {
        // A header that is not one byte range (nullopt) also gets the whole object with 200.
        if (auto tramo = leer_range(req.get_header_value("Range"), total)) {
            if (tramo->desde > tramo->hasta) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                return;
            }
            desde = tramo->desde;
            // Switches from the inclusive end to the exclusive one: range 2..9 of 10 serves 8
            // bytes with "Content-Range: bytes 2-9/10".
            hasta = tramo->hasta + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(desde) + "-" +
                                                std::to_string(hasta - 1) + "/" +
                                                std::to_string(total));
        }
    }

    // Shared because the provider below keeps running after this function returns, for as long as
    // httplib sends.
    auto cuerpo = std::make_shared<std::string>(objeto->substr(desde, hasta - desde));
    const bool por_partes = c.cortar_tras || c.goteo_bytes > 0;
    // Only a cut or a trickle needs the provider. An empty body has nothing to cut, and a HEAD
    // answer carries no body.
    if (!por_partes || cuerpo->empty() || req.method == "HEAD") {
        res.set_content(*cuerpo, "application/octet-stream");
        return;
    }
    res.set_content_provider(
        cuerpo->size(), "application/octet-stream",
        [this, cuerpo, c](std::size_t offset, std::size_t largo, httplib::DataSink& sink) {
            std::size_t n = largo;
            if (c.goteo_bytes > 0) {
                // Each call sends at most `goteo_bytes`, after the pause; a stop during the pause
                // ends the response.
                n = std::min(n, c.goteo_bytes);
                if (!esperar(c.goteo_pausa)) return false;
            }
            if (c.cortar_tras) {
                if (offset >= *c.cortar_tras) return false;  // drops the connection
                // E.g. a 100000-byte body cut after 1000: the first call writes bytes 0..999, and
                // the next comes at offset 1000 and returns false, though Content-Length announced
                // 100000.
                n = std::min(n, *c.cortar_tras - offset);
            }
            return sink.write(cuerpo->data() + offset, n);
        });
}

}  // namespace vk::prueba
