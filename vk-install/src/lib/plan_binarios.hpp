// The binaries half of the plan: which binaries an install must download from the depot, with
// the BLAKE3 pin each download must match, and which of them the depot does not publish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "lib/registro.hpp"
#include "lib/repo.hpp"
#include "lib/versiones.hpp"
#include "origen/http.hpp"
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
    // for want of a pin or of a size, the half refused.
    std::vector<std::string> avisos;
    // Set when the whole half is refused: the record holds a binaries version and the signed
    // binaries manifest cannot be had, or goes back (lib/versiones.hpp). Nothing is then to be
    // downloaded; its message is "los binarios no se actualizan" over the cause.
    std::optional<Error> rechazo;
    // The verified binaries manifest in use, when it carries a version: the record keeps it.
    std::optional<VersionBinarios> aplicado;
    // What hub.exe must hold: its pin from the signed manifest, else the build's.
    std::optional<std::string> pin_hub;
};

// A binary whose size no signed manifest gives is not fetched when the depot announces more
// than this: the unsigned HEAD answer is all there is to bound it by. The game's largest
// executable is some tens of MB.
inline constexpr std::uint64_t kTopeBinarioSinTamano = 2ull << 30;

// Which binaries the half lists: those an install must download (their fingerprint on the depot
// or their file changed), or every published one, as if nothing were recorded (verify).
enum class AlcanceBinarios { cambiados, todos };

// Names left out for want of a pin get one notice each up to this many, then one for the rest,
// so a depot listing thousands of junk keys cannot flood the progress events.
inline constexpr std::size_t kAvisosSinPin = 20;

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
// reported as not published, with a notice. Its size is the one the manifest signs, which also
// bounds its download; without one, the HEAD's, and a name announced above
// `kTopeBinarioSinTamano` is reported as not published, with a notice. What cannot be checked
// is reported as not published.
//
// The manifest: while the record holds no binaries version, one that cannot be fetched is
// ignored, and one that is published but cannot be verified or read is ignored with a notice
// (the compiled-in pins then apply). Once it holds one, either refuses the half (`rechazo`,
// with a notice), as does a manifest the version rule refuses.
MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios,
                                AlcanceBinarios alcance = AlcanceBinarios::cambiados);

}  // namespace vk
