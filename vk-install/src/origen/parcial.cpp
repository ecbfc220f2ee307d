#include "origen/parcial.hpp"

#include <fmt/format.h>

#include <cstring>
#include <span>
#include <utility>

namespace vk {
namespace {

// libcurl hands the body out in pieces that do not fall on BLAKE3's chunk boundaries, which
// keeps the hasher off its wide SIMD path. The body is staged in runs of 64 KiB (four of the
// hasher's widest 16-chunk batches) that start at multiples of 64 KiB of the file, and each
// run is hashed and written whole. A run small enough to stay in the processor's cache
// between the copy in, the hash and the write is what makes this cheaper than writing the
// pieces directly; 1 MiB runs measured twice as slow.
constexpr std::size_t kTanda = 64 * 1024;
// The one buffer: its first `kTanda` bytes stage the body; hashing a whole file reads it in
// blocks of the whole buffer.
constexpr std::size_t kBloque = 1 << 20;
// Every this many bytes written, the file's data is sent on to the disk, so the flush before
// its rename waits for the last stretch only, not the whole object.
constexpr std::size_t kAdelanto = 1 << 20;

// Hashes the whole of `lectura` with `bufer` (kBloque bytes).
Resultado<std::string> resumen_de(Fichero& lectura, char* bufer) {
    Blake3 hasher;
    while (true) {
        auto n = lectura.leer(std::span<char>(bufer, kBloque));
        if (!n) return fallo(std::move(n.error()));
        if (*n == 0) break;
        hasher.actualizar(std::string_view(bufer, *n));
    }
    (void)lectura.cerrar();  // read only: nothing to lose
    return hasher.hex();
}

}  // namespace

EscrituraParcial::EscrituraParcial(std::filesystem::path ruta)
    : ruta_(std::move(ruta)), bufer_(std::make_unique_for_overwrite<char[]>(kBloque)) {}

Error EscrituraParcial::error(std::string_view accion, Error e) const {
    return std::move(e).con_contexto(fmt::format("{} {}", accion, ruta_.filename().string()));
}

Resultado<void> EscrituraParcial::abrir(bool reanudar, bool con_resumen) {
    fichero_.reset();
    hasher_.reset();
    lleno_ = 0;
    en_disco_ = 0;
    sin_adelantar_ = 0;
    if (con_resumen) hasher_.emplace();
    if (reanudar && con_resumen) {
        auto lectura = Fichero::abrir(ruta_, Fichero::Modo::leer);
        if (!lectura) return fallo(error("leer", std::move(lectura.error())));
        std::size_t lleno = 0;
        while (true) {
            auto n = lectura->leer(std::span<char>(bufer_.get() + lleno, kBloque - lleno));
            if (!n) return fallo(error("leer", std::move(n.error())));
            if (*n == 0) break;
            lleno += *n;
            if (lleno == kBloque) {
                hasher_->actualizar(std::string_view(bufer_.get(), kBloque));
                lleno = 0;
            }
        }
        (void)lectura->cerrar();  // read only: nothing to lose
        // The kept bytes past the last whole run stay staged (already on disk), so the runs of
        // new bytes start at multiples of `kTanda` again.
        const std::size_t alineado = lleno - lleno % kTanda;
        hasher_->actualizar(std::string_view(bufer_.get(), alineado));
        std::memmove(bufer_.get(), bufer_.get() + alineado, lleno - alineado);
        lleno_ = en_disco_ = lleno - alineado;
    }
    auto f = Fichero::abrir(ruta_, reanudar ? Fichero::Modo::anexar : Fichero::Modo::crear);
    if (!f) return fallo(error("escribir", std::move(f.error())));
    fichero_.emplace(std::move(*f));
    return {};
}

Resultado<void> EscrituraParcial::volcar() {
    const std::string_view tanda(bufer_.get(), lleno_);
    const std::size_t ya = en_disco_;
    lleno_ = 0;
    en_disco_ = 0;
    if (hasher_) hasher_->actualizar(tanda);
    if (auto r = fichero_->escribir(tanda.substr(ya)); !r) {
        return fallo(error("escribir", std::move(r.error())));
    }
    sin_adelantar_ += tanda.size() - ya;
    if (sin_adelantar_ >= kAdelanto) {
        fichero_->adelantar_escritura();
        sin_adelantar_ = 0;
    }
    return {};
}

Resultado<void> EscrituraParcial::escribir(std::string_view trozo) {
    while (!trozo.empty()) {
        const std::size_t cabe = std::min(trozo.size(), kTanda - lleno_);
        std::memcpy(bufer_.get() + lleno_, trozo.data(), cabe);
        lleno_ += cabe;
        trozo.remove_prefix(cabe);
        if (lleno_ == kTanda) {
            if (auto r = volcar(); !r) return r;
        }
    }
    return {};
}

Resultado<void> EscrituraParcial::terminar() {
    // The data reaches the disk before the rename puts the file at its final name: after a
    // power loss a file at that name holds what was verified, never a hole of the right size
    // (which the plan, looking at sizes only, would take for the block).
    auto volcado = volcar();
    Resultado<void> sincronizado;
    if (volcado) sincronizado = fichero_->sincronizar();
    auto cerrado = fichero_->cerrar();
    fichero_.reset();
    if (!volcado) return volcado;
    if (!sincronizado) return fallo(error("escribir", std::move(sincronizado.error())));
    if (!cerrado) return fallo(error("escribir", std::move(cerrado.error())));
    return {};
}

void EscrituraParcial::guardar_lo_recibido() {
    if (!fichero_) return;
    (void)volcar();
    (void)fichero_->cerrar();
    fichero_.reset();
}

void EscrituraParcial::abandonar() {
    if (!fichero_) return;
    (void)fichero_->cerrar();
    fichero_.reset();
}

Resultado<bool> EscrituraParcial::coincide_con(std::string_view pin) {
    auto lectura = Fichero::abrir(ruta_, Fichero::Modo::leer);
    if (!lectura) return fallo(error("leer", std::move(lectura.error())));
    auto resumen = resumen_de(*lectura, bufer_.get());
    if (!resumen) return fallo(error("leer", std::move(resumen.error())));
    return *resumen == pin;
}

Resultado<void> EscrituraParcial::sincronizar_guardado() {
    auto f = Fichero::abrir(ruta_, Fichero::Modo::anexar);
    if (!f) return fallo(error("escribir", std::move(f.error())));
    if (auto r = f->sincronizar(); !r) return fallo(error("escribir", std::move(r.error())));
    if (auto r = f->cerrar(); !r) return fallo(error("escribir", std::move(r.error())));
    return {};
}

std::optional<std::string> blake3_de_archivo(const std::filesystem::path& ruta) {
    auto lectura = Fichero::abrir(ruta, Fichero::Modo::leer);
    if (!lectura) return std::nullopt;
    const auto bufer = std::make_unique_for_overwrite<char[]>(kBloque);
    auto resumen = resumen_de(*lectura, bufer.get());
    if (!resumen) return std::nullopt;
    return std::move(*resumen);
}

}  // namespace vk
