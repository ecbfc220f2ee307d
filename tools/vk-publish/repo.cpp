#include "repo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "base/confianza.hpp"
#include "base/en_paralelo.hpp"
#include "base/utf8.hpp"
#include "bloques/manifest.hpp"
#include "bloques/rutas_manifest.hpp"
#include "disposicion.hpp"
#include "firmar.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// Block numbers of a stream are checked to fit in 32 bits before any key is made.
std::string key_de(std::string_view prefijo, std::uint64_t seq) {
    return key_bloque(prefijo, static_cast<std::uint32_t>(seq));
}

struct BloqueViejo {
    std::uint64_t tam;
    std::string hash;
};

// What the stream of a release looks like once laid out: the files with their places and
// which blocks must be built from the game's bytes.
struct Flujo {
    std::vector<Fuente> fuentes;      // path order, as the manifest lists them
    std::vector<std::string> hashes;  // one per file, from the first reading
    Disposicion disp;
    std::uint64_t tam_bloque = 0;
    std::uint64_t bloques = 0;
    std::vector<bool> construir;  // per block: its bytes may differ from the published block

    std::uint64_t tam_de(std::uint64_t seq) const {
        return std::min(tam_bloque, disp.total - seq * tam_bloque);
    }
};

// The published block `seq` when the depot still holds it whole: listed with this size, and a
// file of this size.
const BloqueViejo* publicado(const std::map<std::uint64_t, BloqueViejo>& viejos,
                             const OpcionesRepo& o, std::uint64_t seq, std::uint64_t tam) {
    auto it = viejos.find(seq);
    if (it == viejos.end() || it->second.tam != tam) return nullptr;
    std::error_code ec;
    const auto en_disco = fs::file_size(en_deposito(o.deposito, key_de(o.prefijo, seq)), ec);
    return !ec && en_disco == tam ? &it->second : nullptr;
}

// Marks the blocks to build: every block that a file not in its old place touches, and every
// block the depot does not hold whole. The others keep their published bytes, since each of
// their bytes is either a file's in its old place or free space left as it was.
void marcar(Flujo& f, const std::map<std::uint64_t, BloqueViejo>& viejos, const OpcionesRepo& o) {
    f.construir.assign(f.bloques, false);
    for (size_t i = 0; i < f.fuentes.size(); ++i) {
        if (f.disp.en_su_sitio[i] || f.fuentes[i].tam == 0) continue;
        const std::uint64_t desde = f.disp.offsets[i] / f.tam_bloque;
        const std::uint64_t hasta = (f.disp.offsets[i] + f.fuentes[i].tam - 1) / f.tam_bloque;
        for (std::uint64_t k = desde; k <= hasta; ++k)
            f.construir[k] = true;
    }
    for (std::uint64_t k = 0; k < f.bloques; ++k) {
        if (!f.construir[k] && publicado(viejos, o, k, f.tam_de(k)) == nullptr) {
            f.construir[k] = true;
        }
    }
}

// Builds the marked blocks from the stream, fed in order of position: the bytes of the files
// and zeros for free space. Each block goes to a work file of the depot (none in a dry run)
// and is compared with the published one when complete.
class Constructor {
  public:
    Constructor(const Flujo& f, const OpcionesRepo& o, Taller* taller,
                const std::map<std::uint64_t, BloqueViejo>& viejos)
        : f_(f), o_(o), taller_(taller), viejos_(viejos) {}

    Resultado<void> alimentar(std::uint64_t pos, std::string_view datos) {
        while (!datos.empty()) {
            const std::uint64_t k = pos / f_.tam_bloque;
            const std::uint64_t fin = k * f_.tam_bloque + f_.tam_de(k);
            const auto n = static_cast<size_t>(std::min<std::uint64_t>(datos.size(), fin - pos));
            if (f_.construir[k]) {
                if (auto r = escribir(k, datos.substr(0, n)); !r) return r;
                if (pos + n == fin) {
                    if (auto r = cerrar(k); !r) return r;
                }
            }
            pos += n;
            datos.remove_prefix(n);
        }
        return {};
    }

    // Zeros for the free space [desde, hasta), only where a block is being built.
    Resultado<void> ceros(std::uint64_t desde, std::uint64_t hasta) {
        static const std::string kCeros(kTrozo, '\0');
        while (desde < hasta) {
            const std::uint64_t k = desde / f_.tam_bloque;
            const std::uint64_t fin = std::min(hasta, (k + 1) * f_.tam_bloque);
            if (!f_.construir[k]) {
                desde = fin;
                continue;
            }
            const auto n = static_cast<size_t>(std::min<std::uint64_t>(kTrozo, fin - desde));
            if (auto r = alimentar(desde, std::string_view(kCeros).substr(0, n)); !r) return r;
            desde += n;
        }
        return {};
    }

    struct Hecho {
        std::uint64_t seq;
        Cambio cambio;
        std::string hash;
        std::filesystem::path temporal;  // empty when unchanged or in a dry run
    };
    std::map<std::uint64_t, Hecho> hechos;

  private:
    Resultado<void> escribir(std::uint64_t k, std::string_view datos) {
        if (abierto_ != k) {
            abierto_ = k;
            hash_ = Blake3();
            escritor_.reset();
            if (taller_ != nullptr) {
                auto e = Escritor::crear(taller_->temporal());
                if (!e) return fallo(e.error());
                escritor_.emplace(std::move(*e));
            }
        }
        // The work file hashes what it writes; only a dry run hashes here.
        if (escritor_) return escritor_->escribir(datos);
        hash_.actualizar(datos);
        return {};
    }

    Resultado<void> cerrar(std::uint64_t k) {
        abierto_.reset();
        Hecho h{k, Cambio::nuevo, escritor_ ? escritor_->hex() : hash_.hex(), {}};
        std::error_code ec;
        if (fs::exists(en_deposito(o_.deposito, key_de(o_.prefijo, k)), ec)) {
            h.cambio = Cambio::cambiado;
        }
        if (const auto* v = publicado(viejos_, o_, k, f_.tam_de(k)); v && v->hash == h.hash) {
            h.cambio = Cambio::igual;
        }
        if (escritor_) {
            // The block's bytes go to the disk while the next ones are built; the flush of
            // the depot before the manifest then waits only for the last of them.
            escritor_->adelantar_escritura();
            if (auto r = escritor_->cerrar(); !r) return r;
            if (h.cambio != Cambio::igual) h.temporal = escritor_->ruta();
            escritor_.reset();
        }
        hechos.emplace(k, std::move(h));
        return {};
    }

    const Flujo& f_;
    const OpcionesRepo& o_;
    Taller* taller_;
    const std::map<std::uint64_t, BloqueViejo>& viejos_;
    std::optional<std::uint64_t> abierto_;
    Blake3 hash_;
    std::optional<Escritor> escritor_;
};

bool toca_bloques(const Flujo& f, std::uint64_t desde, std::uint64_t tam) {
    if (tam == 0) return false;
    for (std::uint64_t k = desde / f.tam_bloque; k <= (desde + tam - 1) / f.tam_bloque; ++k) {
        if (f.construir[k]) return true;
    }
    return false;
}

// A file read whole as it is now: its digest, and whether it still has the size the listing
// gave.
struct Lectura {
    std::string hash;
    bool mismo_tam = false;
};

// Reads `f` from its start, hashing each piece and handing it to `al_trozo` with its offset in
// the file; stops at the end, or at the first piece that would go past the listed size.
Resultado<Lectura> leer_entero(
    const Fuente& f,
    const std::function<Resultado<void>(std::uint64_t, std::string_view)>& al_trozo) {
    auto lector = Lector::abrir(f.origen);
    if (!lector) return fallo(lector.error());
    Blake3 hash;
    std::uint64_t n = 0;
    while (true) {
        auto trozo = lector->leer();
        if (!trozo) return fallo(std::move(trozo.error()).con_contexto(f.ruta));
        if (trozo->empty()) break;
        if (n + trozo->size() > f.tam) return Lectura{};
        hash.actualizar(*trozo);
        if (auto r = al_trozo(n, *trozo); !r) return fallo(std::move(r.error()));
        n += trozo->size();
    }
    return Lectura{hash.hex(), n == f.tam};
}

// Reads every file that lies in a block to build, whole, in order of position, and feeds the
// stream to `c`. Each file read must still have the digest of the first reading: a block never
// mixes two versions of the game.
Resultado<void> construir(const Flujo& f, Constructor& c,
                          const std::function<void(std::uint64_t)>& leido) {
    std::vector<size_t> orden;
    for (size_t i = 0; i < f.fuentes.size(); ++i) {
        if (f.fuentes[i].tam > 0) orden.push_back(i);
    }
    std::sort(orden.begin(), orden.end(),
              [&](size_t a, size_t b) { return f.disp.offsets[a] < f.disp.offsets[b]; });
    std::uint64_t pos = 0;
    for (size_t i : orden) {
        const Fuente& fu = f.fuentes[i];
        const std::uint64_t desde = f.disp.offsets[i];
        if (auto r = c.ceros(pos, desde); !r) return r;
        pos = desde + fu.tam;
        if (!toca_bloques(f, desde, fu.tam)) continue;
        auto l = leer_entero(fu, [&](std::uint64_t en, std::string_view trozo) {
            if (auto r = c.alimentar(desde + en, trozo); !r) return r;
            if (leido) leido(trozo.size());
            return Resultado<void>{};
        });
        if (!l) return fallo(std::move(l.error()));
        if (!l->mismo_tam || l->hash != f.hashes[i]) {
            return fallo(
                "{}: los ficheros del juego cambiaron mientras se publicaba; vuelve a publicar",
                fu.ruta);
        }
    }
    return c.ceros(pos, f.disp.total);
}

// The repo's private key; none in a dry run.
Resultado<std::optional<ClaveFirma>> leer_clave(const OpcionesRepo& o) {
    if (o.simulacro) return std::optional<ClaveFirma>();
    auto c = ClaveFirma::leer(o.clave);
    if (!c) return fallo(std::move(c.error()).con_contexto("leer la clave del repo"));
    if (c->publica() == clave_ci()) {
        return fallo("{}: es la clave del CI de este build; index.vk se firma con la del repo",
                     o.clave.string());
    }
    return std::optional<ClaveFirma>(std::move(*c));
}

// The game folder: its files into `flujo`, and as the manifest will list them (no place and
// no digest yet).
Resultado<std::vector<FileEntry>> leer_carpeta(const OpcionesRepo& o, Flujo& flujo,
                                               Informe& informe) {
    flujo.tam_bloque = o.tam_bloque;
    auto fuentes = listar_fuentes(o.juego);
    if (!fuentes)
        return fallo(std::move(fuentes.error()).con_contexto("leer la carpeta del juego"));
    flujo.fuentes = std::move(*fuentes);
    std::vector<FileEntry> files;
    std::uint64_t total_juego = 0;
    for (const Fuente& f : flujo.fuentes) {
        files.push_back({f.ruta, 0, f.tam, ""});
        total_juego += f.tam;
    }
    if (auto r = validar_rutas_manifest(files); !r) {
        return fallo(std::move(r.error()).con_contexto(
            "la carpeta del juego tiene una ruta que el instalador "
            "rechazaría"));
    }
    informe.key_manifest = key_manifest(o.prefijo);
    informe.ficheros = files.size();
    informe.bytes = total_juego;
    return files;
}

// What the depot already publishes under the prefix.
struct Publicado {
    std::optional<std::string> bytes;  // the manifest as it is on disk
    std::optional<Manifest> manifest;  // when it could be read
    std::map<std::uint64_t, BloqueViejo> bloques;
};

Resultado<Publicado> leer_publicado(const OpcionesRepo& o, Informe& informe) {
    Publicado p;
    auto bytes = leer_si_existe(en_deposito(o.deposito, informe.key_manifest));
    if (!bytes) return fallo(bytes.error());
    p.bytes = std::move(*bytes);
    if (p.bytes) {
        auto m = leer_manifest(*p.bytes);
        if (m) {
            p.manifest = std::move(*m);
        } else {
            informe.avisos.push_back(fmt::format(
                "{}: el manifest que ya había no se pudo leer ({:#}); ningún bloque cuenta como "
                "igual y no se borra ninguno",
                informe.key_manifest, m.error()));
        }
    }
    // Installers refuse a version below the one they hold, and another manifest under it.
    if (p.manifest && o.version < p.manifest->version) {
        return fallo(
            "--version {}: {} ya es la versión {}, y una versión publicada no vuelve atrás; "
            "para deshacer una publicación, publica el contenido anterior con la versión {}",
            o.version, informe.key_manifest, p.manifest->version, p.manifest->version + 1);
    }
    if (p.manifest) {
        for (const auto& b : p.manifest->blocks)
            p.bloques[b.seq] = {b.size, b.hash};
    }
    return p;
}

// The digest of one file as it is now, which must be the size the listing gave. `leidos` gains
// what is hashed, for the progress.
Resultado<std::string> digest_de(const Fuente& f, std::atomic<std::uint64_t>& leidos,
                                 const std::function<void()>& al_leer) {
    auto l = leer_entero(f, [&](std::uint64_t, std::string_view trozo) {
        leidos += trozo.size();
        if (al_leer) al_leer();
        return Resultado<void>{};
    });
    if (!l) return fallo(std::move(l.error()));
    if (!l->mismo_tam) {
        return fallo("{}: cambió de tamaño mientras se publicaba; vuelve a publicar", f.ruta);
    }
    return std::move(l->hash);
}

// First reading: the digest of every file, which decides what stays in its place. Files are
// hashed several at once (each worker takes the next one in path order), so the first reading
// runs at the pace of the cores rather than one; the progress is told from this thread only.
// A failure stops the workers taking more files; the one reported is the first in path order.
Resultado<std::vector<Colocable>> leer_ficheros(Flujo& flujo, std::uint64_t total_juego,
                                                const Progreso& progreso) {
    const std::size_t n = flujo.fuentes.size();
    // A slot no worker reached is never read below: workers stop taking files only after a
    // failure, so every such slot comes after a failed one.
    std::vector<Resultado<std::string>> digests(n, fallo("sin leer"));
    std::atomic<std::uint64_t> leidos{0};
    std::atomic<std::size_t> siguiente{0};
    std::atomic<bool> fallido{false};
    const auto este_hilo = std::this_thread::get_id();
    const std::function<void()> contar = [&] {
        if (progreso && std::this_thread::get_id() == este_hilo) progreso(leidos, total_juego);
    };
    en_paralelo(static_cast<unsigned>(std::clamp<std::size_t>(n, 1, hilos_de_trabajo())), [&] {
        for (std::size_t i = siguiente++; i < n && !fallido; i = siguiente++) {
            digests[i] = digest_de(flujo.fuentes[i], leidos, contar);
            if (!digests[i]) fallido = true;
        }
    });
    if (progreso) progreso(leidos, total_juego);  // what the other workers read last

    std::vector<Colocable> colocables;
    colocables.reserve(n);
    flujo.hashes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!digests[i]) return fallo(std::move(digests[i].error()));
        flujo.hashes.push_back(std::move(*digests[i]));
        colocables.push_back({flujo.fuentes[i].ruta, flujo.fuentes[i].tam, flujo.hashes.back()});
    }
    return colocables;
}

// Lays the files out in the stream (in their old places unless told to repack) and marks the
// blocks to build.
Resultado<void> disponer_flujo(const OpcionesRepo& o, const Publicado& previo,
                               const std::vector<Colocable>& colocables, Flujo& flujo,
                               std::vector<FileEntry>& files, Informe& informe) {
    const auto& viejo = previo.manifest;
    std::optional<std::vector<Colocado>> anterior;
    if (viejo && !o.reempaquetar) {
        if (viejo->block_size == o.tam_bloque) {
            anterior.emplace();
            for (const auto& f : viejo->files)
                anterior->push_back({f.path, f.offset, f.size, f.hash});
        } else {
            informe.avisos.push_back(fmt::format(
                "{}: el tamaño de bloque cambió ({} → {}); los ficheros se disponen de nuevo",
                informe.key_manifest, viejo->block_size, o.tam_bloque));
        }
    }
    flujo.disp = disponer(colocables, anterior, anterior ? viejo->total_size : 0);
    flujo.bloques = (flujo.disp.total + o.tam_bloque - 1) / o.tam_bloque;
    if (flujo.bloques > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
        return fallo("el juego necesitaría más de 2^32 bloques de {} bytes; usa bloques mayores",
                     o.tam_bloque);
    }
    informe.libre = flujo.disp.libre;
    informe.flujo = flujo.disp.total;
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].offset = flujo.disp.offsets[i];
        files[i].hash = flujo.hashes[i];
    }
    marcar(flujo, previo.bloques, o);
    return {};
}

// Second reading: the blocks to build, into work files that are put in place only once every
// one of them is complete and the game has not changed under them.
Resultado<void> construir_bloques(const Flujo& flujo, Constructor& constructor,
                                  std::uint64_t total_juego, const Progreso& progreso) {
    std::uint64_t a_releer = 0;
    for (size_t i = 0; i < flujo.fuentes.size(); ++i) {
        if (toca_bloques(flujo, flujo.disp.offsets[i], flujo.fuentes[i].tam)) {
            a_releer += flujo.fuentes[i].tam;
        }
    }
    std::uint64_t releidos = 0;
    return construir(flujo, constructor, [&](std::uint64_t n) {
        releidos += n;
        if (progreso) progreso(total_juego + releidos, total_juego + a_releer);
    });
}

struct Bloques {
    std::vector<BlockRef> refs;
    bool reemplaza = false;  // a block the depot holds gets other bytes
};

// The blocks of the new manifest, and what happens to each object under the prefix.
Bloques listar_bloques(const OpcionesRepo& o, const Flujo& flujo, const Publicado& previo,
                       const std::map<std::uint64_t, Constructor::Hecho>& hechos,
                       Informe& informe) {
    Bloques b;
    for (std::uint64_t k = 0; k < flujo.bloques; ++k) {
        const std::string key = key_de(o.prefijo, k);
        const auto tam = static_cast<std::uint32_t>(flujo.tam_de(k));
        auto h = hechos.find(k);
        if (h == hechos.end()) {
            b.refs.push_back({static_cast<std::uint32_t>(k), tam, previo.bloques.at(k).hash});
            informe.objetos.push_back({key, Cambio::igual});
            continue;
        }
        b.refs.push_back({static_cast<std::uint32_t>(k), tam, h->second.hash});
        informe.objetos.push_back({key, h->second.cambio});
        if (h->second.cambio != Cambio::igual) informe.bytes_a_bajar += tam;
        if (h->second.cambio == Cambio::cambiado) b.reemplaza = true;
    }
    for (const auto& [seq, v] : previo.bloques) {
        if (seq >= flujo.bloques) {
            informe.objetos.push_back({key_de(o.prefijo, seq), Cambio::quitado});
        }
    }
    return b;
}

Resultado<std::string> escribir_el_manifest(const OpcionesRepo& o, const Flujo& flujo,
                                            const Publicado& previo, std::vector<FileEntry> files,
                                            const Bloques& bloques, const Informe& informe) {
    auto manifest = escribir_manifest({.version = o.version,
                                       .block_size = o.tam_bloque,
                                       .total_size = flujo.disp.total,
                                       .files = std::move(files),
                                       .blocks = bloques.refs,
                                       .almacen = o.almacen,
                                       // Binds the manifest to its client: both clients'
                                       // manifests are signed with one key.
                                       .prefijo = o.prefijo});
    if (!manifest) return fallo(manifest.error());
    const auto& viejo = previo.manifest;
    if (viejo && o.version == viejo->version && *previo.bytes != *manifest) {
        return fallo(
            "--version {}: {} ya es la versión {} con otro contenido; publica con la versión {}",
            o.version, informe.key_manifest, viejo->version, viejo->version + 1);
    }
    return manifest;
}

// Puts the release in place: the old manifest is retired first when a block it lists is about
// to be replaced, then the built blocks, then the manifest, signed.
Resultado<void> colocar_todo(const OpcionesRepo& o, const Publicado& previo, bool reemplaza,
                             const std::map<std::uint64_t, Constructor::Hecho>& hechos,
                             Taller& taller, const ClaveFirma& clave, const std::string& manifest,
                             Informe& informe) {
    bool retirado = false;
    auto con_estado = [&](Error e) {
        if (!retirado) return e;
        return std::move(e).con_contexto(
            fmt::format("{} quedó retirado hasta que se publique de nuevo", informe.key_manifest));
    };
    if (reemplaza && previo.bytes) {
        if (auto r = retirar_manifest(o.deposito, informe.key_manifest); !r) return r;
        retirado = true;
    }
    for (const auto& [k, h] : hechos) {
        if (h.temporal.empty()) continue;
        if (auto r = colocar(h.temporal, en_deposito(o.deposito, key_de(o.prefijo, k))); !r) {
            return fallo(con_estado(r.error()));
        }
    }
    if (auto r = firmar_y_colocar(taller, o.deposito, clave, manifest, informe); !r) {
        return fallo(con_estado(r.error()));
    }
    return {};
}

Resultado<void> validar_opciones(const OpcionesRepo& o) {
    if (auto r = validar_prefijo(o.prefijo); !r) return r;
    if (o.tam_bloque == 0 || o.tam_bloque > std::numeric_limits<std::uint32_t>::max()) {
        return fallo("el tamaño de bloque debe estar entre 1 y {} bytes",
                     std::numeric_limits<std::uint32_t>::max());
    }
    if (o.almacen && !es_utf8_valido(*o.almacen)) return fallo("--almacen no es UTF-8 válido");
    if (esta_dentro(o.deposito, o.juego)) {
        return fallo("{}: la carpeta de salida no puede estar dentro de la del juego",
                     o.deposito.string());
    }
    return {};
}

}  // namespace

Resultado<void> validar_prefijo(std::string_view prefijo) {
    const bool bien = (prefijo.empty() || prefijo.back() == '/') &&
                      prefijo.find('\\') == std::string_view::npos && es_utf8_valido(prefijo) &&
                      key_segura(key_manifest(prefijo));
    if (!bien) {
        return fallo(
            "prefijo {}: debe ser vacío o acabar en \"/\" (como blocks/ o d12/blocks/), "
            "sin \"\\\" ni segmentos \".\" o \"..\"",
            citar(prefijo));
    }
    return {};
}

Resultado<Informe> publicar_repo(const OpcionesRepo& o, const Progreso& progreso) {
    if (auto r = validar_opciones(o); !r) return fallo(r.error());
    auto clave = leer_clave(o);
    if (!clave) return fallo(clave.error());
    Informe informe;
    Flujo flujo;
    auto files = leer_carpeta(o, flujo, informe);
    if (!files) return fallo(files.error());
    auto previo = leer_publicado(o, informe);
    if (!previo) return fallo(previo.error());
    auto colocables = leer_ficheros(flujo, informe.bytes, progreso);
    if (!colocables) return fallo(colocables.error());
    if (auto r = disponer_flujo(o, *previo, *colocables, flujo, *files, informe); !r) {
        return fallo(r.error());
    }

    std::optional<Taller> taller;
    if (!o.simulacro) {
        auto t = Taller::crear(o.deposito);
        if (!t) return fallo(t.error());
        taller.emplace(std::move(*t));
    }
    Constructor constructor(flujo, o, taller ? &*taller : nullptr, previo->bloques);
    if (auto r = construir_bloques(flujo, constructor, informe.bytes, progreso); !r) {
        return fallo(r.error());
    }
    const auto bloques = listar_bloques(o, flujo, *previo, constructor.hechos, informe);
    auto manifest = escribir_el_manifest(o, flujo, *previo, std::move(*files), bloques, informe);
    if (!manifest) return fallo(manifest.error());
    if (o.simulacro) {
        informe.manifest_cambia = !previo->bytes || *previo->bytes != *manifest;
        return informe;
    }
    if (auto r = colocar_todo(o, *previo, bloques.reemplaza, constructor.hechos, *taller, **clave,
                              *manifest, informe);
        !r) {
        return fallo(r.error());
    }
    return informe;
}

}  // namespace vk::publicar
