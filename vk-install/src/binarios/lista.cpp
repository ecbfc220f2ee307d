/*
 * Decides which depot keys count as binaries and builds the list of names the installer checks.
 * motivo_no_binario runs a fixed sequence of rejections and returns the first that applies.
 * lista_de_binarios keeps the listed keys that pass. It drops case-only aliases through sin_alias,
 * checked against both the caller's pins and the compiled-in ones. It falls back to
 * kBinariosPorDefecto when the listing failed or came back empty, then appends hub.exe and
 * vk-session.exe. All case folding here covers ASCII letters only, through the helpers at the top.
 */
#include "binarios/lista.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "base/confianza.hpp"
#include "binarios/manifiesto.hpp"
#include "bloques/manifest.hpp"

namespace vk {
namespace {

// Only A-Z fold: bytes of multi-byte UTF-8 sequences pass unchanged, so "É" and "é" stay different
// names.
char a_minuscula(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `s` is folded, so the prefix must be written in lower case; "Blocks/x" matches "blocks/"
// but would never match "Blocks/".
bool empieza_sin_mayusculas(std::string_view s, std::string_view prefijo) {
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

// Used as a map key so that every spelling that differs only in ASCII case shares one entry.
std::string plegar(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = a_minuscula(c);
    return out;
}

// Empty segments are kept: "a//b" gives "a", "", "b", and an empty key gives a single empty
// segment.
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
    // The root is the text before the first dot with trailing blanks removed: "nul .txt" gives
    // "nul ", then "nul".
    std::string_view raiz = segmento.substr(0, segmento.find('.'));
    while (raiz.ends_with(' '))
        raiz.remove_suffix(1);
    for (std::string_view d : {"con", "prn", "aux", "nul"}) {
        if (igual_sin_mayusculas(raiz, d)) return true;
    }
    // A root shorter than four bytes cannot be COM or LPT followed by a digit.
    if (raiz.size() < 4) return false;
    const std::string_view base = raiz.substr(0, 3);
    if (!igual_sin_mayusculas(base, "com") && !igual_sin_mayusculas(base, "lpt")) return false;
    const std::string_view cifra = raiz.substr(3);
    // Exactly one digit from 1 to 9 counts, so "com10" and "lpt0" remain ordinary names; each
    // superscript is two UTF-8 bytes and is matched as a whole string.
    if (cifra.size() == 1) return cifra[0] >= '1' && cifra[0] <= '9';
    return cifra == "\u00b9" || cifra == "\u00b2" || cifra == "\u00b3";
}

}  // namespace

// The order of checks decides the reason reported: "Blocks/x.pk2" is refused for its prefix, not
// for its extension.
std::optional<std::string> motivo_no_binario(std::string_view key) {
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
    constexpr std::string_view kReservados[] = {kNombreManifest, kObjetoManifiestoBinarios,
                                                kObjetoFirmaManifiestoBinarios, "VornAndKethe.exe"};
    for (std::string_view n : kReservados) {
        if (igual_sin_mayusculas(key, n)) return fmt::format("{} es un nombre reservado", n);
    }
    for (std::string_view segmento : segmentos(key)) {
        if (segmento.ends_with('.') || segmento.ends_with(' ')) {
            return "un segmento acaba en punto o en blanco (Windows lo quita)";
        }
        if (es_dispositivo(segmento)) {
            return fmt::format("{} es un dispositivo de Windows", citar(segmento));
        }
    }
    // This is the one exact-case comparison: a pinned name spelled exactly passes, while one
    // differing only in case is refused.
    for (std::string_view n : kNombresConPinFijo) {
        if (key != n && igual_sin_mayusculas(key, n)) {
            return fmt::format("en Windows es el mismo fichero que {}", n);
        }
    }
    return std::nullopt;
}

// Works in two passes. The first counts the distinct spellings per folded name; the second drops
// keys whose folded name has more than one spelling. Example: keys {"Rasterlib.dll",
// "rasterlib.dll"} with fijos {"rasterlib.dll"} give one entry with two forms, marked pinned;
// "Rasterlib.dll" goes and "rasterlib.dll" stays.
std::vector<std::string> sin_alias(const std::vector<std::string>& keys,
                                   const std::vector<std::string>& fijos) {
    // Folded name -> how many different spellings use it, and whether one is pinned.
    struct Uso {
        std::set<std::string_view> formas;
        bool fijo = false;
    };
    std::map<std::string, Uso> usos;
    // Pins are entered as spellings even when no key uses them, so a lone key "Evil.DLL" against
    // the pin "evil.dll" still sees two forms and is dropped.
    for (const std::string& f : fijos) {
        Uso& u = usos[plegar(f)];
        u.formas.insert(f);
        u.fijo = true;
    }
    for (const std::string& k : keys)
        usos[plegar(k)].formas.insert(k);

    std::vector<std::string> quedan;
    // Holds views into `keys`, which outlive this loop.
    std::set<std::string_view> vistas;
    for (const std::string& k : keys) {
        // at() cannot fail here, because every key was inserted in the loop above.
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
    // Keys are filtered before alias removal, so a rejected key cannot make a valid one look like
    // an alias.
    if (listado) {
        for (const std::string& k : *listado) {
            if (es_binario(k)) nombres.push_back(k);
        }
        std::vector<std::string> fijos(pinados);
        fijos.insert(fijos.end(), kNombresConPinFijo.begin(), kNombresConPinFijo.end());
        nombres = sin_alias(nombres, fijos);
    }
    // A failed listing is not reported: the default list stands in for it.
    if (!listado || listado->empty())
        nombres.assign(kBinariosPorDefecto.begin(), kBinariosPorDefecto.end());
    // Appended only when absent in this exact spelling; case variants were already dropped by the
    // filter.
    for (std::string_view n : {"hub.exe", "vk-session.exe"}) {
        if (std::ranges::find(nombres, n) == nombres.end()) nombres.emplace_back(n);
    }
    return nombres;
}

}  // namespace vk
