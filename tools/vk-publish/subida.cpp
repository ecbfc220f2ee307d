#include "subida.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "base/firma.hpp"
#include "binarios/manifiesto.hpp"
#include "bloques/manifest.hpp"
#include "ficheros.hpp"
#include "origen/listado.hpp"
#include "origen/reintentos.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// A store takes at most 10 000 parts: larger objects get larger parts.
std::uint64_t tam_de_parte(std::uint64_t tam, std::uint64_t tam_parte) {
    return std::max(tam_parte, (tam + 9999) / 10000);
}

std::string hex(const unsigned char* d, unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += fmt::format("{:02x}", d[i]);
    return s;
}

struct Md5 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Md5() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void actualizar(std::string_view d) { EVP_DigestUpdate(ctx, d.data(), d.size()); }
    std::string crudo() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        return std::string(reinterpret_cast<const char*>(d), n);
    }
};

// The retry policy over one request; errors that trying again cannot mend end it at once.
template <class F>
auto con_reintentos(std::string_view etiqueta, const Servicios& s, bool conexion_reintenta, F&& f)
    -> decltype(f()) {
    EstadoReintento estado;
    while (true) {
        auto r = f();
        if (r || !r.error().reintentable || (r.error().sin_conexion && !conexion_reintenta)) {
            return r;
        }
        if (auto p = paso_de_reintento(estado, etiqueta, r.error().error, s); !p) {
            return std::unexpected(FalloS3{p.error(), false});
        }
    }
}

struct Local {
    std::string key;  // relative to the prefix
    fs::path ruta;
    std::uint64_t tam = 0;
};

bool es_manifest(std::string_view key) {
    return key == kObjetoManifiestoBinarios || es_key_manifest(key);
}

// The manifest whose signature `key` is, when it is one.
std::optional<std::string_view> firmado_por(std::string_view key) {
    if (!key.ends_with(kSufijoFirma)) return std::nullopt;
    key.remove_suffix(kSufijoFirma.size());
    if (!es_manifest(key)) return std::nullopt;
    return key;
}

// Bytes and objects done, shared by the upload threads.
class Cuenta {
  public:
    Cuenta(const ProgresoSubida& p, std::uint64_t bytes_total, size_t objetos_total)
        : p_(p), bytes_total_(bytes_total), objetos_total_(objetos_total) {}
    void bytes(std::int64_t delta) {
        std::lock_guard l(m_);
        bytes_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes_) + delta);
        avisar();
    }
    void objeto() {
        std::lock_guard l(m_);
        ++objetos_;
        avisar();
    }

  private:
    void avisar() {
        if (p_) p_(bytes_, bytes_total_, objetos_, objetos_total_);
    }
    std::mutex m_;
    const ProgresoSubida& p_;
    std::uint64_t bytes_total_, bytes_ = 0;
    size_t objetos_total_, objetos_ = 0;
};

// Counts the bytes of one request into `cuenta`, and takes them back when it fails.
class EnvioContado {
  public:
    explicit EnvioContado(Cuenta& c) : c_(c) {}
    Enviados enviados() {
        contados_ = 0;
        return [this](std::uint64_t n) {
            c_.bytes(static_cast<std::int64_t>(n - contados_));
            contados_ = n;
        };
    }
    void deshacer() {
        c_.bytes(-static_cast<std::int64_t>(contados_));
        contados_ = 0;
    }

  private:
    Cuenta& c_;
    std::uint64_t contados_ = 0;
};

ResultadoS3<void> subir_objeto(ClienteS3& c, const Local& o, const OpcionesSubida& op,
                               const Servicios& s, Cuenta& cuenta) {
    EnvioContado envio(cuenta);
    auto contado = [&](auto&& pedir) {
        auto r = pedir(envio.enviados());
        if (!r) envio.deshacer();
        return r;
    };
    if (o.tam <= op.umbral_por_partes) {
        return con_reintentos(o.key, s, true, [&] {
            return contado([&](Enviados e) { return c.poner(o.key, {o.ruta, 0, o.tam}, e); });
        });
    }
    auto id = con_reintentos(o.key, s, true, [&] { return c.iniciar_partes(o.key); });
    if (!id) return std::unexpected(id.error());
    const std::uint64_t parte = tam_de_parte(o.tam, op.tam_parte);
    std::vector<std::string> etags;
    for (std::uint64_t desde = 0; desde < o.tam; desde += parte) {
        const auto n = static_cast<std::uint32_t>(etags.size() + 1);
        const Tramo tramo{o.ruta, desde, std::min(parte, o.tam - desde)};
        auto etag = con_reintentos(fmt::format("{} (parte {})", o.key, n), s, true, [&] {
            return contado([&](Enviados e) { return c.poner_parte(o.key, *id, n, tramo, e); });
        });
        if (!etag) {
            // The parts sent so far would otherwise stay in the store, unseen and billed.
            (void)c.abortar_partes(o.key, *id);
            return std::unexpected(etag.error());
        }
        etags.push_back(std::move(*etag));
    }
    auto r = con_reintentos(o.key, s, true, [&] { return c.completar_partes(o.key, *id, etags); });
    if (!r) (void)c.abortar_partes(o.key, *id);
    return r;
}

// A name the store may hold and the publisher may touch: the installer's key rules (no dot
// segment, no control character, no leading "/"), and no backslash, which some stores and
// every Windows tool read as a separator.
bool nombre_de_objeto_valido(std::string_view key) {
    return key_segura(key) && key.find('\\') == std::string_view::npos;
}

// The folder part of a key, with its final "/"; "" at the depot's root.
std::string_view carpeta_de(std::string_view key) {
    const size_t barra = key.rfind('/');
    return barra == std::string_view::npos ? std::string_view() : key.substr(0, barra + 1);
}

// The objects that the manifest `key` (its file `ruta` in the depot) lists: the blocks of a
// block manifest, under its folder; the binaries of binarios.json, at the root.
Resultado<std::vector<std::string>> listados_por(std::string_view key, const fs::path& ruta) {
    auto bytes = leer_si_existe(ruta);
    if (!bytes) return fallo(std::move(bytes.error()));
    if (!*bytes) return fallo("{}: desapareció mientras se leía", ruta.string());
    std::vector<std::string> keys;
    if (key == kObjetoManifiestoBinarios) {
        auto m = leer_manifiesto_binarios_sin_firma(**bytes);
        if (!m) return fallo(std::move(m.error()));
        for (const auto& [nombre, pin] : m->pines)
            keys.push_back(nombre);
        return keys;
    }
    auto m = leer_manifest(**bytes);
    if (!m) return fallo(std::move(m.error()));
    for (const BlockRef& b : m->blocks)
        keys.push_back(key_bloque(carpeta_de(key), b.seq));
    return keys;
}

// What of the depot folder goes up: the signed manifests, their signatures and the objects
// they list. Everything else stays (a notice names it): a file nothing lists, a signature
// without its manifest, a symbolic link (never followed: a link could bring in any file of
// the machine, a private key among them).
struct Contenido {
    std::vector<Local> objetos;
    std::vector<std::pair<Local, Local>> manifests;  // manifest and its signature
    std::set<std::string> keys;                      // all that goes up
    std::vector<std::string> sueltos;                // what stays in the folder
};

Resultado<Contenido> leer_deposito(const fs::path& deposito, std::vector<std::string>& avisos) {
    auto fuentes = listar_fuentes(deposito, Enlaces::anotar);
    if (!fuentes) return fallo(std::move(fuentes.error()).con_contexto("leer el depósito"));
    std::map<std::string, Local> todos;
    Contenido c;
    for (auto& f : *fuentes) {
        // Work folders of a `repo` or `binarios` run that is going on or was killed.
        if (f.ruta.starts_with(".vk-publish-")) continue;
        if (!nombre_de_objeto_valido(f.ruta)) {
            return fallo("{}: no es un nombre de objeto válido", citar(f.ruta));
        }
        if (f.enlace) {
            avisos.push_back(fmt::format("{}: es un enlace simbólico; no se sigue ni se sube",
                                         citar(f.ruta)));
            c.sueltos.push_back(f.ruta);
            continue;
        }
        todos.emplace(f.ruta, Local{f.ruta, f.origen, f.tam});
    }
    std::map<std::string, Local> objetos;
    for (const auto& [key, l] : todos) {
        if (!es_manifest(key)) continue;
        auto firma = todos.find(key_firma(key));
        if (firma == todos.end()) {
            return fallo("{}: falta su firma {}; publica de nuevo", key, key_firma(key));
        }
        auto listados = listados_por(key, l.ruta);
        if (!listados) return fallo(std::move(listados.error()).con_contexto(key));
        for (std::string& k : *listados) {
            if (es_manifest(k) || firmado_por(k)) continue;
            auto o = todos.find(k);
            if (o == todos.end()) {
                return fallo("{}: lo lista {} y no está en el depósito (o es un enlace); publica "
                             "de nuevo",
                             citar(k), key);
            }
            objetos.emplace(k, o->second);
        }
        c.manifests.emplace_back(l, firma->second);
        c.keys.insert(key);
        c.keys.insert(firma->first);
    }
    for (auto& [key, l] : objetos) {
        c.keys.insert(key);
        c.objetos.push_back(std::move(l));
    }
    for (const auto& [key, l] : todos) {
        if (c.keys.contains(key)) continue;
        if (firmado_por(key)) {
            avisos.push_back(fmt::format("{}: firma sin su manifest; no se sube", key));
        } else {
            avisos.push_back(fmt::format("{}: no lo lista ningún manifest firmado; no se sube",
                                         citar(key)));
        }
        c.sueltos.push_back(key);
    }
    // Block manifests first, binarios.json last: the binaries' pins are what a player checks
    // first, and they now point at binaries that are all in place.
    std::stable_partition(c.manifests.begin(), c.manifests.end(),
                          [](const auto& m) { return m.first.key != kObjetoManifiestoBinarios; });
    return c;
}

// With `podar`, a manifest the store holds and the folder lacks: pruning would delete it, its
// signature and every object it lists while players still read them (a folder without
// binarios.json, or an empty one, would empty the store). Retiring a release is not pruning.
Resultado<void> poda_sin_manifests_vivos(const Contenido& c,
                                         const std::map<std::string, ObjetoRemoto>& remoto) {
    for (const auto& [key, o] : remoto) {
        if (!es_manifest(key) || c.keys.contains(key)) continue;
        return fallo(
            "{}: el almacén lo publica y falta en el depósito; --podar lo borraría con su "
            "firma y lo que lista. Sube sin --podar, o pon el manifest en el depósito",
            key);
    }
    return {};
}

// A manifest that the store holds and the folder lacks, while the folder holds files beside
// where it would be: a `repo` run stopped after retiring it. Uploading then would change
// objects under the store's manifest, which is still signed and still read by players.
Resultado<void> sin_manifests_retirados(const Contenido& c,
                                        const std::map<std::string, ObjetoRemoto>& remoto,
                                        const std::vector<const Local*>& pendientes) {
    for (const auto& [key, o] : remoto) {
        if (!es_manifest(key) || c.keys.contains(key)) continue;
        const std::string_view carpeta = carpeta_de(key);
        std::optional<std::string_view> debajo;
        for (const std::string& suelto : c.sueltos) {
            if (carpeta_de(suelto) == carpeta) debajo = suelto;
        }
        for (const Local* p : pendientes) {
            if (remoto.contains(p->key) && carpeta_de(p->key) == carpeta) debajo = p->key;
        }
        if (debajo) {
            return fallo(
                "{}: el almacén lo tiene y falta en el depósito, que sí tiene objetos a su lado "
                "({}); ¿se cortó una publicación? Publica de nuevo antes de subir",
                key, citar(*debajo));
        }
    }
    return {};
}

// The objects under the prefix, keyed relative to it. A listed key that breaks the object
// name rules is left alone (a notice names it): sent as it is it could name another object,
// even outside the prefix ("pub/../otro/x"), and nothing this tool publishes has such a name.
Resultado<std::map<std::string, ObjetoRemoto>> listar_remoto(ClienteS3& c, const Servicios& s,
                                                             std::vector<std::string>& avisos) {
    std::map<std::string, ObjetoRemoto> remoto;
    std::optional<std::string> token;
    const std::string& prefijo = c.destino().prefijo;
    // Bounded like the installer's listing, but sized for a publisher's whole destination: a
    // game published in small blocks holds millions of keys (both clients' blocks, every
    // release's leftovers), far past what an installer ever lists.
    CuentaDeListado cuenta{LimitesListado{.paginas = 10'000, .keys = 10'000'000}};
    while (true) {
        if (auto r = cuenta.otra_pagina(); !r) {
            return fallo(std::move(r).error().con_contexto("listar el destino"));
        }
        auto p = con_reintentos("listado", s, false, [&] { return c.listar(token); });
        if (!p) return fallo(std::move(p.error().error).con_contexto("listar el destino"));
        if (auto r = cuenta.mas_keys(p->objetos.size()); !r) {
            return fallo(std::move(r).error().con_contexto("listar el destino"));
        }
        for (auto& o : p->objetos) {
            if (!o.key.starts_with(prefijo) || o.key.size() == prefijo.size()) continue;
            std::string key = o.key.substr(prefijo.size());
            if (!nombre_de_objeto_valido(key)) {
                avisos.push_back(fmt::format(
                    "{}: el almacén lista un nombre no válido; no se toca", citar(o.key)));
                continue;
            }
            o.key = key;
            remoto.emplace(std::move(key), std::move(o));
        }
        if (!p->siguiente) return remoto;
        token = std::move(p->siguiente);
    }
}

// The store holds `l` with the same bytes.
Resultado<bool> ya_esta(const Local& l, const std::map<std::string, ObjetoRemoto>& remoto,
                        const OpcionesSubida& op) {
    auto it = remoto.find(l.key);
    if (it == remoto.end() || it->second.tam != l.tam) return false;
    auto etags = etags_posibles(l.ruta, l.tam, op.umbral_por_partes, op.tam_parte);
    if (!etags) return fallo(etags.error());
    std::string remoto_etag = it->second.etag;
    std::transform(remoto_etag.begin(), remoto_etag.end(), remoto_etag.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::find(etags->begin(), etags->end(), remoto_etag) != etags->end();
}

}  // namespace

Resultado<std::vector<std::string>> etags_posibles(const fs::path& fichero, std::uint64_t tam,
                                                   std::uint64_t umbral, std::uint64_t tam_parte) {
    auto lector = Lector::abrir(fichero);
    if (!lector) return fallo(lector.error());
    const std::uint64_t parte = tam > umbral ? tam_de_parte(tam, tam_parte) : tam + 1;
    Md5 total, entero;
    std::optional<Md5> actual;
    actual.emplace();
    std::uint64_t en_parte = 0, leidos = 0;
    size_t partes = 0;
    while (true) {
        auto trozo = lector->leer();
        if (!trozo) return fallo(std::move(trozo.error()).con_contexto(fichero.string()));
        if (trozo->empty()) break;
        std::string_view d = *trozo;
        leidos += d.size();
        entero.actualizar(d);
        while (!d.empty()) {
            const auto n = static_cast<size_t>(std::min<std::uint64_t>(d.size(), parte - en_parte));
            actual->actualizar(d.substr(0, n));
            en_parte += n;
            d.remove_prefix(n);
            if (en_parte == parte) {
                total.actualizar(actual->crudo());
                ++partes;
                actual.emplace();
                en_parte = 0;
            }
        }
    }
    if (leidos != tam) return fallo("{}: cambió de tamaño mientras se subía", fichero.string());
    auto en_hex = [](const std::string& d) {
        return hex(reinterpret_cast<const unsigned char*>(d.data()),
                   static_cast<unsigned>(d.size()));
    };
    const std::string md5 = en_hex(entero.crudo());
    if (tam <= umbral) return std::vector<std::string>{md5};
    if (en_parte > 0) {
        total.actualizar(actual->crudo());
        ++partes;
    }
    return std::vector<std::string>{fmt::format("{}-{}", en_hex(total.crudo()), partes), md5};
}

Resultado<InformeSubida> subir_deposito(const OpcionesSubida& op, const Servicios& s,
                                        const ProgresoSubida& progreso) {
    InformeSubida inf;
    auto contenido = leer_deposito(op.deposito, inf.avisos);
    if (!contenido) return fallo(contenido.error());
    auto cliente = ClienteS3::crear(op.destino, op.credenciales);
    if (!cliente) return fallo(cliente.error());
    auto remoto = listar_remoto(*cliente, s, inf.avisos);
    if (!remoto) return fallo(remoto.error());

    std::vector<const Local*> pendientes;
    bool reemplaza = false;
    std::uint64_t bytes_total = 0;
    for (const Local& o : contenido->objetos) {
        auto igual = ya_esta(o, *remoto, op);
        if (!igual) return fallo(igual.error());
        if (*igual) {
            ++inf.iguales;
            continue;
        }
        pendientes.push_back(&o);
        bytes_total += o.tam;
        reemplaza = reemplaza || remoto->contains(o.key);
    }
    if (auto r = sin_manifests_retirados(*contenido, *remoto, pendientes); !r) {
        return fallo(r.error());
    }
    if (op.podar) {
        if (auto r = poda_sin_manifests_vivos(*contenido, *remoto); !r) return fallo(r.error());
    }
    struct ParManifest {
        const Local* manifest;
        const Local* firma;
        bool manifest_igual;
        bool firma_igual;
    };
    std::vector<ParManifest> cambian;
    for (const auto& [m, f] : contenido->manifests) {
        auto mi = ya_esta(m, *remoto, op);
        if (!mi) return fallo(mi.error());
        auto fi = ya_esta(f, *remoto, op);
        if (!fi) return fallo(fi.error());
        if (*mi && *fi) {
            inf.iguales += 2;
            continue;
        }
        cambian.push_back({&m, &f, *mi, *fi});
        bytes_total += (*mi ? 0 : m.tam) + f.tam;
    }
    Cuenta cuenta(progreso, bytes_total, pendientes.size() + 2 * cambian.size());

    std::set<std::string> retiradas;
    auto retirar = [&](const ParManifest& p) -> Resultado<void> {
        if (!remoto->contains(p.firma->key) || retiradas.contains(p.firma->key)) return {};
        auto r =
            con_reintentos(p.firma->key, s, true, [&] { return cliente->borrar(p.firma->key); });
        if (!r) return fallo(std::move(r.error().error).con_contexto("retirar la firma vieja"));
        retiradas.insert(p.firma->key);
        return {};
    };
    if (reemplaza) {
        for (const auto& p : cambian) {
            if (auto r = retirar(p); !r) return fallo(r.error());
        }
    }

    // The objects, four at a time; the first failure stops new ones from starting.
    std::atomic<size_t> siguiente = 0;
    std::atomic<bool> parar = false;
    std::mutex m_error;
    std::optional<Error> primer_error;
    auto trabajador = [&] {
        auto c = ClienteS3::crear(op.destino, op.credenciales);
        if (!c) {
            std::lock_guard l(m_error);
            if (!primer_error) primer_error = c.error();
            parar = true;
            return;
        }
        while (!parar) {
            const size_t i = siguiente++;
            if (i >= pendientes.size()) return;
            auto r = subir_objeto(*c, *pendientes[i], op, s, cuenta);
            if (!r) {
                std::lock_guard l(m_error);
                if (!primer_error) primer_error = r.error().error;
                parar = true;
                return;
            }
            cuenta.objeto();
        }
    };
    {
        std::vector<std::jthread> hilos;
        for (size_t i = 0; i < std::min(kSubidasALaVez, pendientes.size()); ++i)
            hilos.emplace_back(trabajador);
    }
    if (primer_error) return fallo(*primer_error);
    for (const Local* o : pendientes) {
        ++inf.subidos;
        inf.bytes_subidos += o->tam;
    }

    // The manifests, each signature after its manifest.
    for (const auto& p : cambian) {
        if (auto r = retirar(p); !r) return fallo(r.error());
        for (const Local* o : {p.manifest, p.firma}) {
            if (o == p.manifest && p.manifest_igual) continue;
            auto r = subir_objeto(*cliente, *o, op, s, cuenta);
            if (!r) return fallo(r.error().error);
            cuenta.objeto();
            ++inf.subidos;
            inf.bytes_subidos += o->tam;
        }
        inf.manifests.push_back(p.manifest->key);
    }

    if (op.podar) {
        for (const auto& [key, o] : *remoto) {
            if (contenido->keys.contains(key)) continue;
            auto r = con_reintentos(key, s, true, [&] { return cliente->borrar(key); });
            if (!r) {
                inf.avisos.push_back(
                    fmt::format("no se pudo borrar {}: {:#}", key, r.error().error));
                continue;
            }
            ++inf.borrados;
        }
    }
    return inf;
}

}  // namespace vk::publicar
