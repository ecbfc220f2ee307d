/*
 * Publishes the binaries folder into the depot. It first refuses a depot inside that folder, the
 * wrong role's key, and names the installer would not fetch. It then copies each file to a work
 * file while hashing it, compares the result with what the depot holds, and places only new or
 * changed files. Pins collect in a sorted map, and names the old manifest pinned that are now gone
 * are reported as removed. The first time a file the depot already holds is replaced,
 * binarios.json is retired, and every later error says so. A dry run only hashes the sources,
 * writes nothing, and reports whether the manifest would change.
 */
#include "publicar_binarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/citar.hpp"
#include "base/confianza.hpp"
#include "binarios/lista.hpp"
#include "binarios/manifiesto.hpp"
#include "firmar.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

Resultado<Informe> publicar_binarios(const OpcionesBinarios& o) {
    // Checked first, so when it fails nothing has been read or written.
    if (esta_dentro(o.deposito, o.bin)) {
        return fallo("{}: la carpeta de salida no puede estar dentro de la de binarios",
                     o.deposito.string());
    }
    // Stays empty in a dry run; it is dereferenced only after the dry-run return below.
    std::optional<ClaveFirma> clave;
    if (!o.simulacro) {
        auto c = ClaveFirma::leer(o.clave);
        if (!c) return fallo(std::move(c.error()).con_contexto("leer la clave del CI"));
        // This build's repo key is refused even though it is a valid Ed25519 key, so binarios.json
        // is never signed with it.
        if (c->publica() == clave_repo()) {
            return fallo(
                "{}: es la clave del repo de este build; binarios.json se firma con la del CI",
                o.clave.string());
        }
        clave.emplace(std::move(*c));
    }
    auto fuentes = listar_fuentes(o.bin);
    if (!fuentes) {
        return fallo(std::move(fuentes.error()).con_contexto("leer la carpeta de binarios"));
    }
    std::vector<std::string> rutas;
    for (const Fuente& f : *fuentes) {
        // One refused name fails the whole run before the depot folder is created.
        if (auto motivo = motivo_no_binario(f.ruta)) {
            return fallo("{}: el instalador no lo bajaría como binario ({})", citar(f.ruta),
                         *motivo);
        }
        rutas.push_back(f.ruta);
    }
    // Two names Windows takes for one file: the installer would fetch neither.
    if (const auto quedan = sin_alias(rutas, {}); quedan.size() != rutas.size()) {
        for (const std::string& r : rutas) {
            if (std::ranges::find(quedan, r) == quedan.end()) {
                return fallo(
                    "{}: el instalador no lo bajaría como binario (en Windows es el mismo "
                    "fichero que otro de la carpeta)",
                    citar(r));
            }
        }
    }

    Informe informe;
    informe.key_manifest = kObjetoManifiestoBinarios;
    informe.ficheros = fuentes->size();
    // A missing binarios.json is an empty optional, not an error; only a failed read stops the
    // run.
    auto viejo_bytes = leer_si_existe(en_deposito(o.deposito, informe.key_manifest));
    if (!viejo_bytes) return fallo(viejo_bytes.error());
    std::optional<ManifiestoBinarios> viejo;
    if (*viejo_bytes) {
        if (auto m = leer_manifiesto_binarios_sin_firma(**viejo_bytes)) viejo = std::move(*m);
        // An unreadable old manifest leaves viejo empty, so no name is reported as removed below.
        if (!viejo) {
            informe.avisos.push_back(
                "binarios.json: el manifiesto que ya había no se pudo leer; no se borra ningún "
                "binario");
        }
    }

    std::optional<Taller> taller;
    if (!o.simulacro) {
        auto t = Taller::crear(o.deposito);
        if (!t) return fallo(t.error());
        taller.emplace(std::move(*t));
    }

    // The std::map keeps names sorted, which gives the manifest its sorted order.
    std::map<std::string, std::string> pines;
    bool manifest_retirado = false;
    // Every later failure goes through this, so once binarios.json is retired the error says it
    // stays retired.
    auto con_estado = [&](Error e) {
        if (!manifest_retirado) return e;
        return std::move(e).con_contexto(
            "binarios.json quedó retirado hasta que se publique de nuevo");
    };
    for (const Fuente& f : *fuentes) {
        const fs::path destino = en_deposito(o.deposito, f.ruta);
        // The copy (or, in a dry run, only the hash) of the new file.
        std::string hash;
        std::optional<fs::path> temporal;
        if (taller) {
            // The writer hashes what it writes, so one reading of the source gives both the copy
            // and its digest.
            auto e = Escritor::crear(taller->temporal());
            if (!e) return fallo(con_estado(e.error()));
            auto lector = Lector::abrir(f.origen);
            if (!lector) return fallo(con_estado(lector.error()));
            while (true) {
                auto trozo = lector->leer();
                if (!trozo) return fallo(con_estado(std::move(trozo.error()).con_contexto(f.ruta)));
                // An empty piece marks the end of the file.
                if (trozo->empty()) break;
                if (auto r = e->escribir(*trozo); !r) return fallo(con_estado(r.error()));
            }
            if (auto r = e->cerrar(); !r) return fallo(con_estado(r.error()));
            hash = e->hex();
            temporal = e->ruta();
            // Counts the bytes actually copied; the dry run below counts the size the listing
            // gave.
            informe.bytes += e->escritos();
        } else {
            auto h = blake3_de_fichero(f.origen);
            if (!h) return fallo(con_estado(h.error()));
            hash = *h;
            informe.bytes += f.tam;
        }

        Cambio cambio = Cambio::nuevo;
        std::error_code ec;
        // An error while checking existence counts as absent, making the file new; a destination
        // that cannot be hashed counts as changed.
        if (fs::exists(destino, ec)) {
            auto h = blake3_de_fichero(destino);
            cambio = h && *h == hash ? Cambio::igual : Cambio::cambiado;
        }
        informe.objetos.push_back({f.ruta, cambio});
        // A differing compiled-in pin only adds a warning; the run goes on.
        if (auto pin = pin_fijo(f.ruta); pin && *pin != hash) {
            informe.avisos.push_back(fmt::format(
                "{}: no coincide con el pin compilado en este build; el instalador usará el de "
                "binarios.json",
                f.ruta));
        }
        pines[f.ruta] = hash;

        if (temporal) {
            // Identical bytes: the work file is dropped and the depot's file is not rewritten, so
            // its modification time stays.
            if (cambio == Cambio::igual) {
                if (auto r = borrar_si_existe(*temporal); !r) return fallo(con_estado(r.error()));
            } else {
                // Retired once, before the first file the depot already held is overwritten, so
                // the old binarios.json never stands over bytes that no longer match its pins; new
                // files overwrite nothing and do not trigger it.
                if (cambio == Cambio::cambiado && !manifest_retirado) {
                    if (auto r = retirar_manifest(o.deposito, informe.key_manifest); !r) {
                        return fallo(con_estado(r.error()));
                    }
                    manifest_retirado = true;
                }
                if (auto r = colocar(*temporal, destino); !r) return fallo(con_estado(r.error()));
            }
        }
    }
    // Removals are only recorded here, after every listed file, and the report then goes to
    // firmar_y_colocar.
    if (viejo) {
        for (const auto& [nombre, pin] : viejo->pines) {
            // Only names that are safe inside the depot are candidates for removal.
            if (!pines.contains(nombre) && es_binario(nombre)) {
                informe.objetos.push_back({nombre, Cambio::quitado});
            }
        }
    }

    auto manifest = escribir_manifiesto_binarios({std::move(pines)});
    if (!manifest) return fallo(con_estado(manifest.error()));
    if (o.simulacro) {
        // True when the depot had no binarios.json or its bytes differ from the new text; the dry
        // run returns before anything is signed or placed.
        informe.manifest_cambia = !*viejo_bytes || **viejo_bytes != *manifest;
        return informe;
    }
    // Both clave and taller are set here, since only the dry run leaves them empty and it has
    // already returned.
    if (auto r = firmar_y_colocar(*taller, o.deposito, *clave, *manifest, informe); !r) {
        return fallo(con_estado(r.error()));
    }
    return informe;
}

}  // namespace vk::publicar
