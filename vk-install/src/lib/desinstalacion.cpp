/*
 * Uninstalls in three stages. It first refuses an empty path, a drive root or a folder that holds
 * the player's profile. It then builds, from the install record, the ordered list of entries the
 * install wrote, and removes them through the Servicios file operations. Every entry is checked
 * with probar_quitar before any removal, so a file in use stops the run with nothing removed. The
 * removal loop then reports progress and stops at the first failure, and because the record is
 * last, an interrupted run leaves it for another run. Afterwards empty install folders are pruned,
 * what remains is counted, and the folder itself goes when nothing is left.
 */
#include "lib/desinstalacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "binarios/lista.hpp"
#include "bloques/copia_local.hpp"
#include "bloques/manifest.hpp"
#include "lib/configuracion.hpp"
#include "lib/registro.hpp"
#include "origen/reemplazo.hpp"
#include "plataforma/entorno.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

// A relative path as the player reads it: UTF-8 with "/" between folders.
std::string texto_relativo(const fs::path& relativo) {
    std::string texto = texto_de_ruta(relativo);
    // Backslashes become "/" so that reports read the same on every system.
    std::ranges::replace(texto, '\\', '/');
    return texto;
}

bool es_enlace(const fs::path& ruta) {
    std::error_code ec;
    // symlink_status does not follow the link. With the error_code form a failed lookup returns a
    // status instead of throwing, and that status reads as not a link.
    return fs::is_symlink(fs::symlink_status(ruta, ec));
}

bool existe_sin_seguir(const fs::path& ruta) {
    std::error_code ec;
    // A dangling link still counts as existing, so it stays on the removal list and is removed as
    // a link.
    return fs::exists(fs::symlink_status(ruta, ec));
}

// True when every folder between `carpeta` and the entry `relativo` is a real folder: an entry
// reached through a link would lie outside the install folder.
bool sin_enlaces_hasta(const fs::path& carpeta, const fs::path& relativo) {
    fs::path actual = carpeta;
    for (const fs::path& parte : relativo.parent_path()) {
        actual /= parte;
        std::error_code ec;
        // Each folder part is checked without following links. A folder replaced by a link, or a
        // missing one, makes the entry be skipped. For "setting/wndpos.dat" only "setting" is
        // checked.
        if (!fs::is_directory(fs::symlink_status(actual, ec))) return false;
    }
    return true;
}

// Names that only the download of `nombre` writes beside it: "{nombre}.part" and
// "{nombre}.{16 hex}.part".
bool es_parcial_de(std::string_view entrada, std::string_view nombre) {
    if (!entrada.starts_with(nombre) || !entrada.ends_with(".part")) return false;
    std::string_view medio = entrada.substr(nombre.size());
    // 5 is the length of ".part". What is left is the part between the name and that suffix.
    medio.remove_suffix(5);
    if (medio.empty()) return true;
    // For nombre "vkrt.dll", "vkrt.dll.0123456789abcdef.part" leaves ".0123456789abcdef":
    // seventeen characters, a dot and sixteen lower-case hex digits.
    return medio.size() == 17 && medio[0] == '.' &&
           std::ranges::all_of(medio.substr(1), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Names the block store writes: eight or more digits and ".vkb", and partial downloads.
bool es_del_almacen(std::string_view nombre) {
    // Any ".part" name in the block folder counts as the store's, whatever comes before it.
    if (nombre.ends_with(".part")) return true;
    if (!nombre.ends_with(".vkb")) return false;
    const std::string_view numero = nombre.substr(0, nombre.size() - 4);
    // The match is case-sensitive, so "00000001.VKB" does not match. Fewer than eight digits does
    // not match either.
    return numero.size() >= 8 &&
           std::ranges::all_of(numero, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> nombres_en(const fs::path& carpeta) {
    std::vector<std::string> nombres;
    std::error_code ec;
    // A linked folder is not listed, so nothing behind a link is put on the list. A read error
    // just ends the listing early.
    if (es_enlace(carpeta) || !fs::is_directory(carpeta, ec)) return nombres;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        nombres.push_back(texto_de_ruta(it->path().filename()));
    }
    // Sorted so that partials and store files are taken in a fixed order, whatever order the
    // directory gives.
    std::ranges::sort(nombres);
    return nombres;
}

// What the install wrote, relative to the folder, in removal order; the record is last.
std::vector<fs::path> lo_instalado(const fs::path& carpeta, const Marcador& marcador) {
    std::vector<fs::path> lista;
    // Each named binary contributes the file, its moved-aside name from nombre_apartado, and any
    // partial downloads found beside it.
    for (const auto& [nombre, huella] : marcador.binarios) {
        if (!es_binario(nombre)) continue;  // a record is a file anyone can edit
        const fs::path relativo = ruta_desde_texto(nombre);
        // A binary reached through a linked folder is skipped entirely, together with its
        // moved-aside copy and partials.
        if (!sin_enlaces_hasta(carpeta, relativo)) continue;
        lista.push_back(relativo);
        lista.push_back(nombre_apartado(relativo));
        const std::string base = texto_de_ruta(relativo.filename());
        for (const std::string& vecino : nombres_en(carpeta / relativo.parent_path())) {
            if (es_parcial_de(vecino, base)) lista.push_back(relativo.parent_path() / vecino);
        }
    }
    const fs::path bloques = ruta_desde_texto(kCarpetaBloques);
    // A linked block folder goes as a single link, without listing what is behind it.
    if (es_enlace(carpeta / bloques)) {
        lista.push_back(bloques);
    } else {
        // The set merges the blocks named by the local manifest with block-named files found on
        // disk, so each appears once, in name order.
        std::set<std::string> del_almacen;
        if (auto m = leer_manifest_local(carpeta)) {
            for (const BlockRef& b : m->blocks)
                del_almacen.insert(nombre_bloque(b.seq));
        }
        for (const std::string& nombre : nombres_en(carpeta / bloques)) {
            if (es_del_almacen(nombre)) del_almacen.insert(nombre);
        }
        for (const std::string& nombre : del_almacen)
            lista.push_back(bloques / ruta_desde_texto(nombre));
        lista.push_back(bloques / ruta_desde_texto(kArchivoManifestLocal));
    }
    // These three come after all binaries and blocks, and the record is pushed last so it is
    // removed last.
    lista.push_back(ruta_desde_texto(kArchivoIdioma));
    lista.push_back(ruta_desde_texto(kArchivoRegistroPendiente));
    lista.push_back(ruta_desde_texto(kArchivoRegistro));
    // Entries that are not there are dropped, so probar_quitar, borrados and the progress total
    // see only entries that exist.
    std::erase_if(lista, [&](const fs::path& r) { return !existe_sin_seguir(carpeta / r); });
    return lista;
}

// The player's profile folder, from USERPROFILE (Windows) or HOME.
std::vector<fs::path> carpetas_del_perfil() {
    std::vector<fs::path> perfiles;
    for (const char* variable : {kVarPerfil, "HOME"}) {
        auto valor = leer_variable(variable);
        // Both variables are checked on every system. An empty value is skipped so that it cannot
        // turn into the current folder.
        if (valor && !valor->empty()) perfiles.push_back(ruta_desde_texto(*valor));
    }
    return perfiles;
}

fs::path normalizada(const fs::path& ruta) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists, so a link to the
    // profile compares as the profile. On error the path is only made absolute and lexically
    // normalized.
    fs::path r = fs::weakly_canonical(fs::absolute(ruta, ec), ec);
    if (ec) r = fs::absolute(ruta, ec).lexically_normal();
    // Drops a trailing separator so that "C:\Juego\" and "C:\Juego" compare equal. A bare root
    // such as "/" has no relative part and keeps its form.
    if (r.has_relative_path() && !r.has_filename()) r = r.parent_path();
    return r;
}

// True when `dentro` is `carpeta` or lies under it.
bool contiene(const fs::path& carpeta, const fs::path& dentro) {
    // Compares path elements, not characters: "/home/ana" contains "/home/ana/x" but not
    // "/home/anabel".
    auto [fin, _] = std::ranges::mismatch(carpeta, dentro);
    return fin == carpeta.end();
}

Resultado<void> se_puede_desinstalar(const fs::path& carpeta) {
    // An empty path would be the current folder, which nobody chose.
    if (carpeta.empty()) return fallo("no se desinstala: falta la carpeta");
    const fs::path real = normalizada(carpeta);
    // The comparison runs after normalization, so paths that resolve to "/" or "C:\" are refused
    // too.
    if (real == real.root_path()) {
        return fallo("no se desinstala {}: es la raíz de una unidad", texto_de_ruta(carpeta));
    }
    for (const fs::path& perfil : carpetas_del_perfil()) {
        // Refused when the chosen folder is the profile or any folder above it, since the profile
        // would then lie inside what is uninstalled.
        if (contiene(real, normalizada(perfil))) {
            return fallo("no se desinstala {}: es la carpeta del perfil", texto_de_ruta(carpeta));
        }
    }
    return {};
}

// Every entry left under `carpeta` that is not a folder (links included, never followed), and
// every empty folder, relative.
void contar_lo_que_queda(const fs::path& carpeta, InformeDesinstalacion& informe) {
    std::error_code ec;
    std::vector<std::string> quedan;
    for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin;
         it.increment(ec)) {
        // symlink_status keeps links as entries of their own. The iterator does not follow
        // directory links by default, so a linked folder counts as one entry.
        const fs::file_status estado = it->symlink_status(ec);
        if (ec) break;
        const bool carpeta_vacia = fs::is_directory(estado) && fs::is_empty(it->path(), ec) && !ec;
        // A folder with contents is skipped because its files are counted. An empty folder counts
        // as something left, because the install's own empty folders were already removed.
        if (fs::is_directory(estado) && !carpeta_vacia) continue;
        ++informe.total_conservados;
        quedan.push_back(texto_relativo(it->path().lexically_relative(carpeta)));
    }
    std::ranges::sort(quedan);
    // The total is counted before the list is cut, so total_conservados can exceed the number of
    // names kept.
    if (quedan.size() > kTopeConservados) quedan.resize(kTopeConservados);
    informe.conservados = std::move(quedan);
}

Error error_al_quitar(const fs::path& carpeta, const fs::path& relativo, FalloRenombrar fallo) {
    // A file held by another process gets the player-facing "en uso" message. Any other failure is
    // wrapped with the full path.
    if (fallo.en_uso) return error_en_uso(texto_relativo(relativo), fallo.error);
    return std::move(fallo.error).con_contexto("borrar " + texto_de_ruta(carpeta / relativo));
}

// Removes the folders the install made, deepest first, each only when empty.
void quitar_carpetas_vacias(const fs::path& carpeta, const Marcador& marcador) {
    // std::greater orders the paths in reverse, so "setting/x" comes before "setting" and a child
    // is removed before its parent is tested for emptiness.
    std::set<fs::path, std::greater<>> carpetas = {ruta_desde_texto(kCarpetaBloques)};
    for (const auto& [nombre, huella] : marcador.binarios) {
        if (!es_binario(nombre)) continue;
        // Every ancestor folder of a binary goes in: "a/b/c.dll" adds "a/b" and "a".
        for (fs::path p = ruta_desde_texto(nombre).parent_path(); !p.empty(); p = p.parent_path())
            carpetas.insert(p);
    }
    for (const fs::path& relativo : carpetas) {
        const fs::path ruta = carpeta / relativo;
        std::error_code ec;
        // Only empty folders that are not links are removed. Errors are ignored, and such a folder
        // then shows in the report.
        if (!es_enlace(ruta) && fs::is_directory(ruta, ec) && fs::is_empty(ruta, ec) && !ec)
            fs::remove(ruta, ec);
    }
}

}  // namespace

Resultado<InformeDesinstalacion> desinstalar(const fs::path& carpeta, Progreso& progreso,
                                             const Servicios& servicios) {
    // The safety checks run before the record is even read, so a refused folder is never listed.
    if (auto r = se_puede_desinstalar(carpeta); !r) return fallo(std::move(r).error());
    const std::optional<Marcador> marcador = leer_registro(carpeta);
    if (!marcador) return fallo("no hay una instalación en {}", texto_de_ruta(carpeta));

    // The whole list is built before any removal, so the check pass and the removal pass see the
    // same entries.
    const std::vector<fs::path> lista = lo_instalado(carpeta, *marcador);
    // In this first pass nothing is removed, so a file in use fails the run with the folder
    // untouched.
    for (const fs::path& relativo : lista) {
        if (auto r = servicios.archivos.probar_quitar(carpeta / relativo); !r) {
            return fallo(error_al_quitar(carpeta, relativo, std::move(r).error()));
        }
    }
    const std::uint64_t total = lista.size();
    InformeDesinstalacion informe;
    // 101 is never a percent, so the first removal always sends an event.
    std::uint64_t ultimo_pct = 101;
    for (const fs::path& relativo : lista) {
        if (auto r = servicios.archivos.quitar(carpeta / relativo); !r) {
            return fallo(error_al_quitar(carpeta, relativo, std::move(r).error()));
        }
        ++informe.borrados;
        // One event per percent: a large game has hundreds of thousands of blocks.
        const std::uint64_t pct = informe.borrados * 100 / total;
        // The last removal always sends an event, so the final event shows the full count.
        if (pct != ultimo_pct || informe.borrados == total) {
            ultimo_pct = pct;
            progreso.avance(Fase::desinstalar, texto_relativo(relativo), informe.borrados, total,
                            0.0);
        }
    }
    // Empty folders go before counting, so they are not reported as left behind.
    quitar_carpetas_vacias(carpeta, *marcador);
    contar_lo_que_queda(carpeta, informe);
    std::error_code ec;
    // The folder goes only when nothing at all is left and it is not a link. fs::remove deletes a
    // folder only when it is empty.
    if (informe.total_conservados == 0 && !es_enlace(carpeta)) {
        informe.carpeta_borrada = fs::remove(carpeta, ec) && !ec;
    }
    return informe;
}

}  // namespace vk
