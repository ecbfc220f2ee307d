/*
 * Computes the binaries half of the plan. manifiesto_en_uso runs first and decides which signed
 * binaries manifest, if any, supplies pins and sizes; otherwise only the build's pins apply. The
 * depot listing then gives the candidate names. Each name with a pin gets one HEAD, whose
 * Content-Length and ETag form its fingerprint, and hace_falta_actualizar compares that
 * fingerprint with the record and the file on disk. Download entries, names left out, notices and
 * any refusal of the whole half all collect in the one MitadBinarios that is returned.
 */
#include "lib/plan_binarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <expected>
#include <system_error>
#include <utility>

#include "base/blake3.hpp"
#include "base/citar.hpp"
#include "base/claves_objeto.hpp"
#include "base/confianza.hpp"
#include "binarios/lista.hpp"
#include "binarios/manifiesto.hpp"
#include "lib/configuracion.hpp"
#include "origen/listado.hpp"
#include "origen/reintentos.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Each HEAD of a binary: connection, response and headers.
constexpr std::chrono::milliseconds kLimiteHead = std::chrono::seconds(20);

// Content-Length as an unsigned 64-bit number: digits only after one optional "+".
std::optional<std::uint64_t> leer_largo(std::string_view valor) {
    // Only one leading '+' is dropped, so "+7" reads as 7, while "++1" keeps a '+' and fails the
    // digit check below.
    if (valor.starts_with('+')) valor.remove_prefix(1);
    // An empty header and a lone "+" both end here with no length.
    if (valor.empty()) return std::nullopt;
    // Only ASCII digits pass, so "-1", "0x10", "1e3" and "1 0" give no length; leading zeros are
    // kept, so "007" reads as 7.
    if (!std::ranges::all_of(valor, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    // from_chars reports result_out_of_range above 2^64-1 (e.g. "18446744073709551616"), and the
    // end check requires every digit to be consumed.
    auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
    if (ec != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
    return n;
}

// The ETag as recorded: without its surrounding quotes, empty when it is not plain text.
std::string leer_etag(std::optional<std::string_view> valor) {
    // A missing ETag becomes an empty one, which hace_falta_actualizar treats as having no ETag to
    // compare.
    if (!valor) return {};
    // One byte outside tab and 0x20–0x7e discards the whole ETag, not just that byte; with a
    // signed char every byte of a multi-byte UTF-8 sequence is negative and fails.
    if (!std::ranges::all_of(*valor, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); })) {
        return {};
    }
    std::string_view v = *valor;
    // All leading and trailing quotes go, not one pair: "\"\"\"x\"\"" becomes x, and W/"v1" keeps
    // its W/ and loses only the closing quote.
    while (v.starts_with('"'))
        v.remove_prefix(1);
    while (v.ends_with('"'))
        v.remove_suffix(1);
    return std::string(v);
}

// The signed binaries manifest as the depot publishes it.
struct Publicado {
    ManifiestoBinarios manifiesto;
    // Passed to admitir_binarios with the manifest's version and stored in `aplicado`; it is taken
    // over the exact fetched bytes.
    std::string resumen;  // BLAKE3 of its bytes
};
// Why there is none: it could not be fetched (or is not published), or it was published and
// refused (its signature, its reading).
struct SinManifiesto {
    Error error;
    // False only when the manifest bytes themselves could not be had; once they arrived, any later
    // failure counts as a published manifest refused, which manifiesto_en_uso reports with a
    // notice.
    bool publicado = false;
};

std::expected<Publicado, SinManifiesto> bajar_manifiesto(const Origen& depot,
                                                         const Servicios& servicios) {
    // The manifest is fetched before its signature, so a missing manifest never causes a signature
    // request; the tests count ten requests for a missing manifest and none for the signature.
    auto bytes = bajar_objeto(depot, kObjetoManifiestoBinarios, servicios, kTopeManifiestoBinarios);
    if (!bytes) {
        return std::unexpected(SinManifiesto{
            std::move(bytes.error()).con_contexto("bajar el manifiesto de binarios"), false});
    }
    auto firma = bajar_objeto(depot, kObjetoFirmaManifiestoBinarios, servicios, kTopeFirma);
    // A signature that cannot be had after the manifest arrived marks it published (true): an
    // unsigned manifest is refused with a notice rather than silently treated as absent.
    if (!firma) {
        return std::unexpected(SinManifiesto{
            std::move(firma.error()).con_contexto("bajar la firma del manifiesto de binarios"),
            true});
    }
    // Verification and reading happen in one call, and its error is passed on without added
    // context.
    auto m = leer_manifiesto_binarios(*bytes, *firma);
    if (!m) return std::unexpected(SinManifiesto{std::move(m.error()), true});
    return Publicado{std::move(*m), blake3_hex(*bytes)};
}

// The manifest the half goes by: nullopt for none (the compiled-in pins), or the half's
// refusal. Notices go to `mitad`.
std::expected<std::optional<Publicado>, Error> manifiesto_en_uso(
    const Repo& repo, const std::optional<Marcador>& registro, const Servicios& servicios,
    MitadBinarios& mitad) {
    // With the handle's switch off, no manifest request is made at all.
    if (!repo.manifiesto_binarios) return std::nullopt;
    // Decides the failure policy: once the record holds a binaries version, falling back to the
    // older compiled-in pins is not allowed.
    const bool con_version = registro && registro->version_binarios;
    auto m = bajar_manifiesto(repo.depot, servicios);
    if (!m) {
        // Once a version was applied, only a newer signed manifest may change a binary: the
        // compiled-in pins are older than any of them.
        if (con_version) return std::unexpected(std::move(m.error().error));
        // A manifest that was never fetched is skipped silently; only a published one that was
        // refused earns this notice.
        if (m.error().publicado) {
            mitad.avisos.push_back(fmt::format(
                "el manifiesto de binarios publicado no vale y se ignora ({:#}); solo valen los "
                "pines de este programa",
                m.error().error));
        }
        return std::nullopt;
    }
    // A manifest that verified can still be refused by the version rule against the record, and
    // that refuses the whole half.
    if (auto r = admitir_binarios(m->manifiesto.version, m->resumen, registro); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // Only a versioned manifest is remembered for the record; an unversioned one still supplies
    // pins and sizes.
    if (m->manifiesto.version) mitad.aplicado = VersionBinarios{*m->manifiesto.version, m->resumen};
    return std::move(*m);
}

void avisar_sin_pin(const std::vector<std::string>& sin_pin, std::vector<std::string>& avisos) {
    // Example: 500 unpinned names give 20 notices naming one each, then a single notice for the
    // other 480.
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

bool hace_falta_actualizar(const fs::path& carpeta, std::string_view nombre, const Huella& nueva,
                           const Huella* registrada) {
    std::error_code ec;
    // relative_path drops any root of the converted name, so joining it does not replace carpeta
    // the way an absolute path would.
    const std::uintmax_t en_disco =
        fs::file_size(carpeta / ruta_desde_texto(nombre).relative_path(), ec);
    // A directory with the binary's name also lands here, because file_size fails on it.
    if (ec) return true;
    if (registrada == nullptr) return true;
    // A new size of 0 skips the comparison with the disk.
    if (nueva.tam != 0 && nueva.tam != en_disco) return true;
    // ETags are compared exactly, so a difference in case alone ("E1" against "e1") still means a
    // download.
    if (!nueva.etag.empty() && !registrada->etag.empty()) return nueva.etag != registrada->etag;
    // Example: new {10, "e1"} against recorded {10, ""} has only one ETag, the recorded 10 equals
    // the new 10, so there is no download; a recorded 0 always means a download.
    return !(registrada->tam != 0 && registrada->tam == nueva.tam);
}

std::optional<Huella> huella_de_cabeceras(const Cabeceras& cabeceras) {
    // The tests store "content-length" and "Etag" and expect both to be found, so the lookup does
    // not depend on case.
    auto largo = cabeceras.buscar("Content-Length");
    if (!largo) return std::nullopt;
    auto tam = leer_largo(*largo);
    // No fingerprint makes the caller report the name as not published.
    if (!tam) return std::nullopt;
    return Huella{.tam = *tam, .etag = leer_etag(cabeceras.buscar("ETag"))};
}

MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios, AlcanceBinarios alcance) {
    MitadBinarios mitad;
    auto en_uso = manifiesto_en_uso(repo, registro, servicios, mitad);
    // The refusal is kept and also copied into a notice, and the half is returned with nothing to
    // download.
    if (!en_uso) {
        mitad.rechazo = std::move(en_uso.error()).con_contexto("los binarios no se actualizan");
        mitad.avisos.push_back(fmt::format("{:#}", *mitad.rechazo));
        return mitad;
    }
    // Points into en_uso, which outlives the loop below.
    const ManifiestoBinarios* manifiesto = *en_uso ? &(*en_uso)->manifiesto : nullptr;
    std::vector<std::string> pinados;
    if (manifiesto) {
        // These names go to lista_de_binarios along with the depot listing.
        for (const auto& [nombre, pin] : manifiesto->pines)
            pinados.push_back(nombre);
    }
    // Only a verified source says what a binary must hold, and how large it is.
    auto pin_de = [&](const std::string& nombre) -> std::optional<std::string> {
        // For the same name, the signed manifest's pin wins over the build's pin_fijo.
        if (manifiesto) {
            if (auto it = manifiesto->pines.find(nombre); it != manifiesto->pines.end()) {
                return it->second;
            }
        }
        if (auto fijo = pin_fijo(nombre)) return std::string(*fijo);
        return std::nullopt;
    };
    auto tam_firmado = [&](const std::string& nombre) -> std::optional<std::uint64_t> {
        // A signed size counts only for a name the same manifest also pins.
        if (!manifiesto || !manifiesto->pines.contains(nombre)) return std::nullopt;
        auto it = manifiesto->tamanos.find(nombre);
        if (it == manifiesto->tamanos.end()) return std::nullopt;
        return it->second;
    };
    // hub.exe's pin is looked up even when the depot does not list hub.exe.
    mitad.pin_hub = pin_de(std::string(kArchivoHub));

    // In the tests, a depot whose listing answers 404 yields a default set of names, and
    // non-binary keys such as block files never come through.
    const std::vector<std::string> nombres =
        lista_de_binarios(listar_keys(repo.depot.base), pinados);
    std::vector<std::string> sin_pin;
    for (const std::string& nombre : nombres) {
        std::optional<std::string> pin = pin_de(nombre);
        // An unpinned name gets no HEAD; its notice is written after the loop by avisar_sin_pin.
        if (!pin) {
            mitad.no_publicados.push_back(nombre);
            sin_pin.push_back(nombre);
            continue;
        }

        auto url = url_objeto(repo.depot.base, nombre);
        // A name that forms no URL is left out without a notice.
        if (!url) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }
        // One HEAD per name with no retry; a transport error, a non-2xx status (a redirect to a
        // missing object included) or an unusable Content-Length all leave nueva empty.
        auto respuesta = repo.depot.cliente->head(std::move(*url), kLimiteHead);
        std::optional<Huella> nueva;
        if (respuesta && es_2xx(respuesta->estado))
            nueva = huella_de_cabeceras(respuesta->cabeceras);
        if (!nueva) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }
        // The size the download is held to: the signed one when there is one.
        if (auto firmado = tam_firmado(nombre)) {
            // The signed size replaces the HEAD's even when they differ, so the download is held
            // to what the manifest signs.
            nueva->tam = *firmado;
        } else if (nueva->tam > kTopeBinarioSinTamano) {
            mitad.no_publicados.push_back(nombre);
            mitad.avisos.push_back(fmt::format(
                "{} no se instala: el depósito anuncia {} bytes y, sin un tamaño firmado, un "
                "binario no pasa de {}",
                citar(nombre), nueva->tam, kTopeBinarioSinTamano));
            continue;
        }

        const Huella* registrada = registro && alcance == AlcanceBinarios::cambiados
                                       ? buscar_huella(*registro, nombre)
                                       : nullptr;
        if (!hace_falta_actualizar(repo.carpeta, nombre, *nueva, registrada)) continue;
        // pin is always set at this point, because unpinned names were skipped above.
        mitad.binarios_por_bajar.push_back(
            {.nombre = nombre, .huella = std::move(*nueva), .pin = std::move(pin)});
    }
    // Notices for unpinned names come after any notice about the manifest.
    avisar_sin_pin(sin_pin, mitad.avisos);
    return mitad;
}

}  // namespace vk
