#include "repo.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "binarios/claves_compiladas.hpp"
#include "bloques/manifest.hpp"
#include "bloques/rutas_manifest.hpp"
#include "firmar.hpp"
#include "lib/utf8.hpp"
#include "origen/claves.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

std::string key_bloque(std::string_view prefijo, std::uint64_t seq) {
    return fmt::format("{}{:08}.vkb", prefijo, seq);
}

struct BloqueViejo {
    std::uint64_t tam;
    std::string hash;
};

// The blocks listed by the manifest already in the depot, by number. nullopt when there is a
// manifest that this cannot read.
std::optional<std::map<std::uint64_t, BloqueViejo>> bloques_publicados(const std::string& bytes) {
    const auto j = nlohmann::json::parse(bytes, nullptr, false);
    const nlohmann::json* bloques = nullptr;
    if (j.is_object() && j.contains("blocks")) bloques = &j["blocks"];
    if (j.is_array() && j.size() >= 5) bloques = &j[4];
    if (bloques == nullptr || !bloques->is_array()) return std::nullopt;
    std::map<std::uint64_t, BloqueViejo> out;
    for (const auto& b : *bloques) {
        const nlohmann::json *seq = nullptr, *tam = nullptr, *hash = nullptr;
        if (b.is_object() && b.contains("seq") && b.contains("size") && b.contains("hash")) {
            seq = &b["seq"], tam = &b["size"], hash = &b["hash"];
        } else if (b.is_array() && b.size() == 3) {
            seq = &b[0], tam = &b[1], hash = &b[2];
        } else {
            return std::nullopt;
        }
        if (!seq->is_number_unsigned() || !tam->is_number_unsigned() || !hash->is_string()) {
            return std::nullopt;
        }
        out[seq->get<std::uint64_t>()] = {tam->get<std::uint64_t>(), hash->get<std::string>()};
    }
    return out;
}

// Cuts the stream of the game's bytes into blocks and decides how each compares with the
// depot. A block is hashed as the stream goes by; only when it is not already in the depot are
// its bytes read again from the game's files (still in the page cache) and written, so a
// republish of an unchanged game writes nothing and memory use does not depend on the block
// size.
class Cortador {
  public:
    Cortador(const OpcionesRepo& o, Taller* taller,
             const std::optional<std::map<std::uint64_t, BloqueViejo>>& viejos)
        : o_(o), taller_(taller), viejos_(viejos) {}

    // `datos` are the bytes of `f` from position `pos` on.
    Resultado<void> anadir(const Fuente& f, std::uint64_t pos, std::string_view datos) {
        while (!datos.empty()) {
            if (!abierto_) {
                hash_ = Blake3();
                tramos_.clear();
                en_bloque_ = 0;
                abierto_ = true;
            }
            const auto cabe = static_cast<size_t>(
                std::min<std::uint64_t>(datos.size(), o_.tam_bloque - en_bloque_));
            hash_.actualizar(datos.substr(0, cabe));
            if (!tramos_.empty() && tramos_.back().fuente == &f &&
                tramos_.back().desde + tramos_.back().largo == pos) {
                tramos_.back().largo += cabe;
            } else {
                tramos_.push_back({&f, pos, cabe});
            }
            pos += cabe;
            en_bloque_ += cabe;
            datos.remove_prefix(cabe);
            if (en_bloque_ == o_.tam_bloque) {
                if (auto r = cerrar(); !r) return r;
            }
        }
        return {};
    }

    // Closes the last, shorter block.
    Resultado<void> terminar() { return abierto_ ? cerrar() : Resultado<void>(); }

    std::vector<BlockRef> bloques;
    std::vector<CambioObjeto> cambios;
    bool manifest_retirado = false;

  private:
    // A stretch of one file that lies in the current block.
    struct Tramo {
        const Fuente* fuente;
        std::uint64_t desde;
        std::uint64_t largo;
    };

    Resultado<void> cerrar() {
        abierto_ = false;
        const std::uint64_t seq = bloques.size();
        const std::string key = key_bloque(o_.prefijo, seq);
        const fs::path destino = en_deposito(o_.deposito, key);
        const std::string hash = hash_.hex();
        bloques.push_back(
            {static_cast<std::uint32_t>(seq), static_cast<std::uint32_t>(en_bloque_), hash});

        std::error_code ec;
        const auto tam_actual = fs::file_size(destino, ec);
        const bool existe = !ec;
        Cambio cambio = existe ? Cambio::cambiado : Cambio::nuevo;
        if (existe && viejos_) {
            auto it = viejos_->find(seq);
            if (it != viejos_->end() && it->second.hash == hash && it->second.tam == en_bloque_ &&
                tam_actual == en_bloque_) {
                // Same bytes: the file stays as it is, so upload tools see nothing new.
                cambio = Cambio::igual;
            }
        }
        cambios.push_back({key, cambio});
        if (taller_ == nullptr || cambio == Cambio::igual) return {};

        auto temporal = escribir(key, hash);
        if (!temporal) return fallo(temporal.error());
        if (existe && !manifest_retirado) {
            if (auto r = retirar_manifest(o_.deposito, o_.prefijo + "index.vk"); !r) return r;
            manifest_retirado = true;
        }
        return colocar(*temporal, destino);
    }

    // Writes the current block into a work file, reading its stretches again.
    Resultado<fs::path> escribir(const std::string& key, const std::string& hash) {
        auto e = Escritor::crear(taller_->temporal());
        if (!e) return fallo(e.error());
        for (const Tramo& t : tramos_) {
            auto lector = Lector::abrir(t.fuente->origen);
            if (!lector) return fallo(lector.error());
            if (auto r = lector->saltar(t.desde); !r) {
                return fallo(std::move(r.error()).con_contexto(t.fuente->ruta));
            }
            std::uint64_t falta = t.largo;
            while (falta > 0) {
                auto trozo = lector->leer();
                if (!trozo) return fallo(std::move(trozo.error()).con_contexto(t.fuente->ruta));
                if (trozo->empty()) break;
                const auto n = static_cast<size_t>(std::min<std::uint64_t>(trozo->size(), falta));
                if (auto r = e->escribir(trozo->substr(0, n)); !r) return fallo(r.error());
                falta -= n;
            }
        }
        if (auto r = e->cerrar(); !r) return fallo(r.error());
        if (e->escritos() != en_bloque_ || e->hex() != hash) {
            return fallo(
                "{}: los ficheros del juego cambiaron mientras se publicaba; vuelve a "
                "publicar",
                key);
        }
        return e->ruta();
    }

    const OpcionesRepo& o_;
    Taller* taller_;
    const std::optional<std::map<std::uint64_t, BloqueViejo>>& viejos_;
    Blake3 hash_;
    std::vector<Tramo> tramos_;
    bool abierto_ = false;
    std::uint64_t en_bloque_ = 0;
};

Resultado<std::string> texto_manifest(const OpcionesRepo& o, std::uint64_t total,
                                      const std::vector<FileEntry>& files,
                                      const std::vector<BlockRef>& bloques) {
    nlohmann::ordered_json m;
    m["version"] = o.version;
    m["block_size"] = o.tam_bloque;
    m["total_size"] = total;
    auto& jf = m["files"] = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        jf.push_back({{"path", f.path}, {"offset", f.offset}, {"size", f.size}, {"hash", f.hash}});
    }
    auto& jb = m["blocks"] = nlohmann::ordered_json::array();
    for (const auto& b : bloques)
        jb.push_back({{"seq", b.seq}, {"size", b.size}, {"hash", b.hash}});
    if (o.almacen) m["almacen"] = *o.almacen;
    try {
        return m.dump();
    } catch (const nlohmann::json::exception& e) {
        return fallo("no se pudo escribir el manifest: {}", e.what());
    }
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
                      key_segura(std::string(prefijo) + "index.vk");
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

    std::optional<ClaveFirma> clave;
    if (!o.simulacro) {
        auto c = ClaveFirma::leer(o.clave);
        if (!c) return fallo(std::move(c.error()).con_contexto("leer la clave del repo"));
        if (c->publica() == clave_ci()) {
            return fallo("{}: es la clave del CI de este build; index.vk se firma con la del repo",
                         o.clave.string());
        }
        clave.emplace(std::move(*c));
    }

    auto fuentes = listar_fuentes(o.juego);
    if (!fuentes)
        return fallo(std::move(fuentes.error()).con_contexto("leer la carpeta del juego"));
    std::vector<FileEntry> files;
    std::uint64_t total = 0;
    for (const Fuente& f : *fuentes) {
        files.push_back({f.ruta, total, f.tam, ""});
        total += f.tam;
    }
    if (auto r = validar_rutas_manifest(files); !r) {
        return fallo(std::move(r.error()).con_contexto(
            "la carpeta del juego tiene una ruta que el instalador "
            "rechazaría"));
    }
    if ((total + o.tam_bloque - 1) / o.tam_bloque >
        std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
        return fallo("el juego necesitaría más de 2^32 bloques de {} bytes; usa bloques mayores",
                     o.tam_bloque);
    }

    Informe informe;
    informe.key_manifest = o.prefijo + "index.vk";
    informe.ficheros = files.size();
    informe.bytes = total;
    auto viejo_bytes = leer_si_existe(en_deposito(o.deposito, informe.key_manifest));
    if (!viejo_bytes) return fallo(viejo_bytes.error());
    std::optional<std::map<std::uint64_t, BloqueViejo>> viejos;
    if (*viejo_bytes) {
        viejos = bloques_publicados(**viejo_bytes);
        if (!viejos) {
            informe.avisos.push_back(fmt::format(
                "{}: el manifest que ya había no se pudo leer; ningún bloque cuenta como igual y "
                "no se borra ninguno",
                informe.key_manifest));
        }
    }

    std::optional<Taller> taller;
    if (!o.simulacro) {
        auto t = Taller::crear(o.deposito);
        if (!t) return fallo(t.error());
        taller.emplace(std::move(*t));
    }
    Cortador cortador(o, taller ? &*taller : nullptr, viejos);
    auto con_estado = [&](Error e) {
        if (cortador.manifest_retirado) {
            return std::move(e).con_contexto(fmt::format(
                "{} quedó retirado hasta que se publique de nuevo", informe.key_manifest));
        }
        return e;
    };

    std::uint64_t leidos = 0;
    for (size_t i = 0; i < fuentes->size(); ++i) {
        const Fuente& f = (*fuentes)[i];
        auto lector = Lector::abrir(f.origen);
        if (!lector) return fallo(con_estado(lector.error()));
        Blake3 hash;
        std::uint64_t del_fichero = 0;
        while (true) {
            auto trozo = lector->leer();
            if (!trozo) return fallo(con_estado(std::move(trozo.error()).con_contexto(f.ruta)));
            if (trozo->empty()) break;
            hash.actualizar(*trozo);
            del_fichero += trozo->size();
            if (del_fichero > f.tam) break;
            if (auto r = cortador.anadir(f, del_fichero - trozo->size(), *trozo); !r) {
                return fallo(con_estado(r.error()));
            }
            leidos += trozo->size();
            if (progreso) progreso(leidos, total);
        }
        if (del_fichero != f.tam) {
            return fallo(con_estado(Error(fmt::format(
                "{}: cambió de tamaño mientras se publicaba; vuelve a publicar", f.ruta))));
        }
        files[i].hash = hash.hex();
    }
    if (auto r = cortador.terminar(); !r) return fallo(con_estado(r.error()));

    informe.objetos = std::move(cortador.cambios);
    if (viejos) {
        for (const auto& [seq, b] : *viejos) {
            if (seq >= cortador.bloques.size()) {
                informe.objetos.push_back({key_bloque(o.prefijo, seq), Cambio::quitado});
            }
        }
    }

    auto manifest = texto_manifest(o, total, files, cortador.bloques);
    if (!manifest) return fallo(con_estado(manifest.error()));
    if (o.simulacro) {
        informe.manifest_cambia = !*viejo_bytes || **viejo_bytes != *manifest;
        return informe;
    }

    if (auto r = firmar_y_colocar(*taller, o.deposito, *clave, *manifest, informe); !r) {
        return fallo(con_estado(r.error()));
    }
    return informe;
}

}  // namespace vk::publicar
