/*
 * Works out which depot binaries to fetch and why others are skipped. `calcular_binarios` first
 * reads an optional signed manifest of pins, then lists depot keys and filters them through
 * `lista_de_binarios`, which drops non-binaries and spellings that differ only in case. Each
 * remaining name needs a pin from the manifest or from the fixed pins; it is then checked with a
 * HEAD whose size and ETag are compared against the recorded footprint and the file on disk. Names
 * come out in `MitadBinarios` as to fetch, not published, or named in notices.
 */
#include "binarios/binarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "base/claves_objeto.hpp"
#include "base/confianza.hpp"
#include "base/firma.hpp"
#include "base/json_estricto.hpp"
#include "lib/configuracion.hpp"
#include "origen/listado.hpp"
#include "origen/reintentos.hpp"

namespace vk {

template <>
struct EsquemaJson<Manifiesto> {
    // The manifest is a record whose single required member, `pines`, maps names to pins.
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Manifiesto::pines>("pines"),
    };
};

namespace {

namespace fs = std::filesystem;

// Each HEAD of a binary: connection, response and headers.
constexpr std::chrono::milliseconds kLimiteHead = std::chrono::seconds(20);

// Both names are also reserved in `motivo_no_binario`, so neither is ever taken for a binary.
constexpr std::string_view kManifiesto = "binarios.json";
constexpr std::string_view kFirmaManifiesto = "binarios.json.firma";

char a_minuscula(char c) {
    // ASCII only: bytes of multibyte UTF-8 pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool empieza_sin_mayusculas(std::string_view s, std::string_view prefijo) {
    // Only `s` is folded, so `prefijo` must already be written in lower case.
    return s.size() >= prefijo.size() &&
           std::ranges::equal(s.substr(0, prefijo.size()), prefijo,
                              [](char a, char b) { return a_minuscula(a) == b; });
}

bool termina_sin_mayusculas(std::string_view s, std::string_view sufijo) {
    return s.size() >= sufijo.size() &&
           std::ranges::equal(s.substr(s.size() - sufijo.size()), sufijo,
                              [](char a, char b) { return a_minuscula(a) == b; });
}

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return a_minuscula(x) == a_minuscula(y); });
}

std::string plegar(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = a_minuscula(c);
    return out;
}

// Splits on every `/` and keeps empty segments: "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> segmentos(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t inicio = 0;
    while (true) {
        const std::size_t fin = key.find('/', inicio);
        out.push_back(key.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio));
        if (fin == std::string_view::npos) return out;
        inicio = fin + 1;
    }
}

// Windows opens the device, not a file, for these names in any folder, with or without an
// extension and with blanks before it ("nul .txt"). COM and LPT also take the superscript
// digits one to three.
bool es_dispositivo(std::string_view segmento) {
    // The root is the text before the first dot with trailing blanks removed, so "nul .txt" gives
    // "nul".
    std::string_view raiz = segmento.substr(0, segmento.find('.'));
    while (raiz.ends_with(' '))
        raiz.remove_suffix(1);
    for (std::string_view d : {"con", "prn", "aux", "nul"}) {
        if (igual_sin_mayusculas(raiz, d)) return true;
    }
    if (raiz.size() < 4) return false;
    const std::string_view base = raiz.substr(0, 3);
    if (!igual_sin_mayusculas(base, "com") && !igual_sin_mayusculas(base, "lpt")) return false;
    const std::string_view cifra = raiz.substr(3);
    // "com1" to "com9" match and "com0" does not; the superscript forms take two bytes in UTF-8,
    // so their root is five bytes long.
    if (cifra.size() == 1) return cifra[0] >= '1' && cifra[0] <= '9';
    return cifra == "\u00b9" || cifra == "\u00b2" || cifra == "\u00b3";
}

bool es_pin(std::string_view s) {
    // Exactly 64 lower-case hex digits; upper case is refused here, unlike in `de_hex_32`.
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Content-Length as an unsigned 64-bit number: digits only after one optional "+".
std::optional<std::uint64_t> leer_largo(std::string_view valor) {
    // Only one "+" is removed, so "++5" fails the digit check and a lone "+" is empty.
    if (valor.starts_with('+')) valor.remove_prefix(1);
    if (valor.empty()) return std::nullopt;
    if (!std::ranges::all_of(valor, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
    // A value too large for 64 bits makes `from_chars` fail, giving nullopt.
    if (ec != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
    return n;
}

// The ETag as recorded: without its surrounding quotes, empty when it is not plain text.
std::string leer_etag(std::optional<std::string_view> valor) {
    if (!valor) return {};
    // Any control or non-ASCII byte discards the whole ETag.
    if (!std::ranges::all_of(*valor, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); })) {
        return {};
    }
    std::string_view v = *valor;
    // Every leading and trailing quote is removed: `"abc"` is recorded as abc.
    while (v.starts_with('"'))
        v.remove_prefix(1);
    while (v.ends_with('"'))
        v.remove_suffix(1);
    return std::string(v);
}

// The signed binaries manifest when the depot publishes one. Not published (or not
// reachable): nullopt and no notice. Published but refused: nullopt and the notice.
std::optional<Manifiesto> bajar_manifiesto(const Origen& depot, const Servicios& servicios,
                                           std::vector<std::string>& avisos) {
    // A missing manifest ends here without a notice; its signature is only fetched once the
    // manifest exists, and failing to fetch it does raise a notice.
    auto bytes = bajar_objeto(depot, kManifiesto, servicios, kTopeManifiestoBinarios);
    if (!bytes) return std::nullopt;
    auto m = [&]() -> Resultado<Manifiesto> {
        auto firma = bajar_objeto(depot, kFirmaManifiesto, servicios, kTopeFirma);
        if (!firma) {
            return fallo(
                std::move(firma.error()).con_contexto("bajar la firma del manifiesto de binarios"));
        }
        return leer_manifiesto_binarios(*bytes, *firma);
    }();
    if (!m) {
        avisos.push_back(fmt::format(
            "el manifiesto de binarios publicado no vale y se ignora ({:#}); solo valen los "
            "pines de este programa",
            m.error()));
        return std::nullopt;
    }
    return std::move(*m);
}

void avisar_sin_pin(const std::vector<std::string>& sin_pin, std::vector<std::string>& avisos) {
    // At most `kAvisosSinPin` names get their own notice; with N names over that cap, one more
    // notice gives the count N − kAvisosSinPin.
    for (std::size_t i = 0; i < sin_pin.size() && i < kAvisosSinPin; ++i) {
        avisos.push_back(fmt::format("{} no se instala: ninguna fuente verificada da su BLAKE3",
                                     citar(sin_pin[i])));
    }
    if (sin_pin.size() > kAvisosSinPin) {
        avisos.push_back(
            fmt::format("{} binario(s) más no se instalan: ninguna fuente verificada da su BLAKE3",
                        sin_pin.size() - kAvisosSinPin));
    }
}

}  // namespace

std::optional<std::string> motivo_no_binario(std::string_view key) {
    // Checks run in order and the first reason found is returned; nullopt means the key may be a
    // binary.
    if (!key_segura(key)) return "no es una key segura";
    if (key.ends_with('/')) return "es una carpeta";
    if (key.find('\\') != std::string_view::npos) return "lleva una barra invertida";
    // The light client's blocks may live in the depot too (its origin defaults to the
    // depot's), and they are game data like blocks/.
    for (std::string_view p : {"blocks/", "d12/blocks/", "screenshot/", "temp/"}) {
        if (empieza_sin_mayusculas(key, p)) {
            return fmt::format("las keys que empiezan por {} no son binarios", p);
        }
    }
    if (termina_sin_mayusculas(key, ".pk2")) return "los .pk2 no son binarios";
    for (std::string_view n :
         {"index.vk", "binarios.json", "binarios.json.firma", "VornAndKethe.exe"}) {
        if (igual_sin_mayusculas(key, n)) return fmt::format("{} es un nombre reservado", n);
    }
    // A key is refused when any of its path segments ends in a dot or blank or names a device.
    for (std::string_view segmento : segmentos(key)) {
        if (segmento.ends_with('.') || segmento.ends_with(' ')) {
            return "un segmento acaba en punto o en blanco (Windows lo quita)";
        }
        if (es_dispositivo(segmento)) {
            return fmt::format("{} es un dispositivo de Windows", citar(segmento));
        }
    }
    for (std::string_view n : kNombresConPinFijo) {
        // A key spelled exactly like a fixed-pin name passes; one differing only in case is
        // refused.
        if (key != n && igual_sin_mayusculas(key, n)) {
            return fmt::format("en Windows es el mismo fichero que {}", n);
        }
    }
    return std::nullopt;
}

std::vector<std::string> sin_alias(const std::vector<std::string>& keys,
                                   const std::vector<std::string>& fijos) {
    // Folded name -> how many different spellings use it, and whether one is pinned.
    struct Uso {
        std::set<std::string_view> formas;
        bool fijo = false;
    };
    std::map<std::string, Uso> usos;
    for (const std::string& f : fijos) {
        // Fixed spellings count as forms even when unlisted, so a lone listed "HUB.EXE" against a
        // fixed "hub.exe" is also dropped.
        Uso& u = usos[plegar(f)];
        u.formas.insert(f);
        u.fijo = true;
    }
    for (const std::string& k : keys)
        usos[plegar(k)].formas.insert(k);

    std::vector<std::string> quedan;
    std::set<std::string_view> vistas;
    for (const std::string& k : keys) {
        const Uso& u = usos.at(plegar(k));
        const bool exacto_fijo = u.fijo && std::ranges::find(fijos, k) != fijos.end();
        if (u.formas.size() > 1 && !exacto_fijo) continue;
        if (!vistas.insert(k).second) continue;
        quedan.push_back(k);
    }
    return quedan;
}

std::vector<std::string> lista_de_binarios(const Resultado<std::vector<std::string>>& listado,
                                           const std::vector<std::string>& pinados) {
    std::vector<std::string> nombres;
    if (listado) {
        for (const std::string& k : *listado) {
            if (es_binario(k)) nombres.push_back(k);
        }
        // Names from the manifest and the built-in fixed pins both protect their exact spellings.
        std::vector<std::string> fijos(pinados);
        fijos.insert(fijos.end(), kNombresConPinFijo.begin(), kNombresConPinFijo.end());
        nombres = sin_alias(nombres, fijos);
    }
    // A failed listing is not reported: the default list stands in for it.
    if (!listado || listado->empty())
        nombres.assign(kBinariosPorDefecto.begin(), kBinariosPorDefecto.end());
    // These two are appended whenever missing, whichever list was used.
    for (std::string_view n : {"hub.exe", "vk-session.exe"}) {
        if (std::ranges::find(nombres, n) == nombres.end()) nombres.emplace_back(n);
    }
    return nombres;
}

Resultado<Manifiesto> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma) {
    // The signature is checked over the raw bytes before they are parsed at all.
    if (auto v = verificar_firma(clave_ci(), bytes, firma); !v) {
        return fallo(
            std::move(v.error()).con_contexto("el manifiesto de binarios no lo firmó el CI"));
    }
    auto m = leer_json<Manifiesto>(bytes);
    if (!m) return fallo(std::move(m.error()).con_contexto("leer el manifiesto de binarios"));
    for (const auto& [nombre, pin] : m->pines) {
        // A single malformed pin refuses the whole manifest.
        if (!es_pin(pin)) return fallo("{}: el pin del manifiesto no es un BLAKE3", nombre);
    }
    return m;
}

bool hace_falta_actualizar(const fs::path& carpeta, std::string_view nombre, const Huella& nueva,
                           const Huella* registrada) {
    std::error_code ec;
    const std::uintmax_t en_disco =
        fs::file_size(carpeta / ruta_desde_texto(nombre).relative_path(), ec);
    if (ec) return true;
    if (registrada == nullptr) return true;
    if (nueva.tam != 0 && nueva.tam != en_disco) return true;
    // When both ETags are known they alone decide.
    if (!nueva.etag.empty() && !registrada->etag.empty()) return nueva.etag != registrada->etag;
    return !(registrada->tam != 0 && registrada->tam == nueva.tam);
}

std::optional<Huella> huella_de_cabeceras(const Cabeceras& cabeceras) {
    // Without a parseable Content-Length there is no footprint, and the caller counts the binary
    // as not published.
    auto largo = cabeceras.buscar("Content-Length");
    if (!largo) return std::nullopt;
    auto tam = leer_largo(*largo);
    if (!tam) return std::nullopt;
    return Huella{.tam = *tam, .etag = leer_etag(cabeceras.buscar("ETag"))};
}

MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios) {
    MitadBinarios mitad;
    std::optional<Manifiesto> manifiesto;
    // The manifest is only fetched when the repository asks for one.
    if (repo.manifiesto_binarios)
        manifiesto = bajar_manifiesto(repo.depot, servicios, mitad.avisos);
    std::vector<std::string> pinados;
    if (manifiesto) {
        for (const auto& [nombre, pin] : manifiesto->pines)
            pinados.push_back(nombre);
    }
    const std::vector<std::string> nombres =
        lista_de_binarios(listar_keys(repo.depot.base), pinados);

    std::vector<std::string> sin_pin;
    for (const std::string& nombre : nombres) {
        // Only a verified source says what a binary must hold; without one nothing is fetched.
        std::optional<std::string> pin;
        // A manifest pin takes precedence over a fixed pin for the same name.
        if (manifiesto) {
            if (auto it = manifiesto->pines.find(nombre); it != manifiesto->pines.end()) {
                pin = it->second;
            }
        }
        if (!pin) {
            if (auto fijo = pin_fijo(nombre)) pin = std::string(*fijo);
        }
        // An unpinned name is both not published and listed for the notices.
        if (!pin) {
            mitad.no_publicados.push_back(nombre);
            sin_pin.push_back(nombre);
            continue;
        }

        auto url = url_objeto(repo.depot.base, nombre);
        if (!url) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }
        // Failed requests, non-2xx replies and bad headers all end as not published.
        auto respuesta = repo.depot.cliente->head(std::move(*url), kLimiteHead);
        std::optional<Huella> nueva;
        if (respuesta && es_2xx(respuesta->estado))
            nueva = huella_de_cabeceras(respuesta->cabeceras);
        if (!nueva) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }

        const Huella* registrada = registro ? buscar_huella(*registro, nombre) : nullptr;
        // Only files that `hace_falta_actualizar` finds out of date are queued, each with its pin.
        if (!hace_falta_actualizar(repo.carpeta, nombre, *nueva, registrada)) continue;
        mitad.binarios_por_bajar.push_back(
            {.nombre = nombre, .huella = std::move(*nueva), .pin = std::move(pin)});
    }
    // Notices for unpinned names are added once, after every name has been checked.
    avisar_sin_pin(sin_pin, mitad.avisos);
    return mitad;
}

}  // namespace vk
