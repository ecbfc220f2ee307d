/*
 * Wraps the C BLAKE3 hasher behind a heap-allocated Estado, so callers include only the project
 * header and not blake3.h. Every read (resumen, hex, salida) finalizes from a const hasher, so
 * reading leaves the input open and more bytes may follow. A moved-from Blake3 holds a null
 * estado_, so it may only be destroyed or assigned to.
 */
#include "base/blake3.hpp"

#include <blake3.h>

#include "base/texto.hpp"

namespace vk {

// Holds the library's hasher by value; its layout stays out of the header.
struct Blake3::Estado {
    blake3_hasher h;
};

Blake3::Blake3() : estado_(std::make_unique<Estado>()) {
    blake3_hasher_init(&estado_->h);
}

Blake3::Blake3(const ClaveBlake3& clave) : estado_(std::make_unique<Estado>()) {
    blake3_hasher_init_keyed(&estado_->h, clave.data());
}

Blake3::~Blake3() = default;
// Moves transfer the unique_ptr, so the source is left without state.
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;

void Blake3::actualizar(std::string_view bytes) {
    blake3_hasher_update(&estado_->h, bytes.data(), bytes.size());
}

void Blake3::actualizar(std::span<const std::uint8_t> bytes) {
    blake3_hasher_update(&estado_->h, bytes.data(), bytes.size());
}

ResumenBlake3 Blake3::resumen() const {
    ResumenBlake3 r;
    blake3_hasher_finalize(&estado_->h, r.data(), r.size());
    return r;
}

std::string Blake3::hex() const {
    return a_hex(resumen());
}

// `desde` is a byte offset into the output stream, so reading 99 bytes from 32 yields bytes
// 32..130 of the same stream.
void Blake3::salida(std::span<std::uint8_t> salida, std::uint64_t desde) const {
    blake3_hasher_finalize_seek(&estado_->h, desde, salida.data(), salida.size());
}

std::string blake3_hex(std::string_view bytes) {
    Blake3 h;
    h.actualizar(bytes);
    return h.hex();
}

// One-shot keyed stream: hashes all of `entrada` under `clave`, then fills `salida` from offset 0,
// so its size alone sets how much output is produced.
void flujo_con_clave(const ClaveBlake3& clave, std::string_view entrada,
                     std::span<std::uint8_t> salida) {
    Blake3 h(clave);
    h.actualizar(entrada);
    h.salida(salida);
}

}  // namespace vk
