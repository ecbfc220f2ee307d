// The binaries half of the plan: which loose files (executables, libraries, the hub, a few
// configuration files) an install must download from the depot, with the BLAKE3 pin each
// download must match, and which of them the depot does not publish.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lib/registro.hpp"
#include "origen/origen.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

struct BinarioPorBajar {
    std::string nombre;              // relative name, "/" as separator (setting/wndpos.dat)
    Huella huella;                   // from the HEAD answer; recorded after a good download
    std::optional<std::string> pin;  // expected BLAKE3, 64 lower-case hex; always set by the plan

    bool operator==(const BinarioPorBajar&) const = default;
};

struct MitadBinarios {
    std::vector<BinarioPorBajar> binarios_por_bajar;  // in binaries-list order
    // Names without a usable HEAD answer, and names no verified source pins (never fetched).
    std::vector<std::string> no_publicados;
    // Notices for the player: a published binaries manifest that was refused, names left out
    // for want of a pin.
    std::vector<std::string> avisos;
};

// Names left out for want of a pin get one notice each up to this many, then one for the rest,
// so a depot listing thousands of junk keys cannot flood the progress events.
inline constexpr std::size_t kAvisosSinPin = 20;

// The binaries an install needs when the depot cannot be listed (or lists nothing), in order.
inline constexpr std::array<std::string_view, 12> kBinariosPorDefecto{
    "ArchiveManager.dll",
    "vkrt.dll",
    "d3d9.dll",
    "vk-ui.dll",
    "rasterlib.dll",
    "Vorn & Kethe.exe",
    "VornAndKethe.ico",
    "clientcfg.dat",
    "setting/ChatBlockList.dat",
    "setting/QuickSlotOption.dat",
    "setting/OptionSet.dat",
    "setting/wndpos.dat",
};

// Why the depot key `key` is not a binary, or nullopt when it is. Every comparison but the
// last ignores ASCII case, because Windows does when it opens the file:
//   not a safe key (key_segura) · ends with "/" · holds a "\" · starts with "blocks/",
//   "d12/blocks/", "screenshot/" or "temp/" · ends with ".pk2" · index.vk, binarios.json,
//   binarios.json.firma, VornAndKethe.exe · a segment ending in "." or " " · a segment
//   naming a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension) · equal to
//   a compiled-in pinned name in all but case.
// On Windows each of these names another file than the key says (a block, the launcher, a
// pinned binary, a device), so none is written whatever the platform.
// The publisher's tool gives the reason to the publisher; the installer only asks es_binario.
std::optional<std::string> motivo_no_binario(std::string_view key);
inline bool es_binario(std::string_view key) {
    return !motivo_no_binario(key);
}

// `keys` without the ones that another key of `keys` or a name of `fijos` equals after folding
// ASCII case (names that would be one file on Windows). A key exactly in `fijos` stays; of
// exact repeats the first stays. Order kept.
std::vector<std::string> sin_alias(const std::vector<std::string>& keys,
                                   const std::vector<std::string>& fijos);

// The names to check, from the depot listing: its binaries in listed order (without aliases
// of one another or of `pinados`), or the default list when the listing failed or gave no
// key; then hub.exe and vk-session.exe when missing.
std::vector<std::string> lista_de_binarios(const Resultado<std::vector<std::string>>& listado,
                                           const std::vector<std::string>& pinados = {});

// The signed binaries manifest binarios.json: {"pines": {name: BLAKE3 in lower-case hex}}.
struct Manifiesto {
    std::map<std::string, std::string> pines;
};

// Verifies `firma` (binarios.json.firma) over `bytes` with the CI key and reads them strictly.
// Errors: "el manifiesto de binarios no lo firmó el CI", "leer el manifiesto de binarios"
// (each over its cause), "{name}: el pin del manifiesto no es un BLAKE3" (first bad pin in
// name order).
Resultado<Manifiesto> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma);

// True when `nombre` must be downloaded into `carpeta` given its fingerprint on the depot
// (`nueva`) and the recorded one (`registrada`, null when none). Looks only at the file's size
// on disk, never at its contents:
//   1. the file cannot be examined (missing, or any error): true;
//   2. nothing recorded: true;
//   3. nueva.tam is not 0 and differs from the size on disk: true;
//   4. both ETags non-empty: true exactly when they differ;
//   5. otherwise false exactly when the recorded tam is not 0 and equals nueva.tam.
bool hace_falta_actualizar(const std::filesystem::path& carpeta, std::string_view nombre,
                           const Huella& nueva, const Huella* registrada);

// The fingerprint of a 2xx HEAD answer: nullopt when Content-Length is missing or is not an
// unsigned decimal (one optional leading "+") that fits in 64 bits. The ETag loses every
// leading and trailing double quote; it is empty when missing or when it holds anything but
// printable ASCII and tabs.
std::optional<Huella> huella_de_cabeceras(const Cabeceras& cabeceras);

// Lists the depot, reads the signed binaries manifest when the handle asks for it, and checks
// each pinned binary with one HEAD request (20 s) against the install record. A name is pinned
// by the manifest, else by the build (pin_fijo); a name with neither is never fetched: it is
// reported as not published, with a notice. Never fails: what cannot be checked is reported as
// not published; a manifest that cannot be fetched is ignored, one that is published but cannot
// be verified or read is ignored with a notice (the compiled-in pins then apply).
MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios);

}  // namespace vk
