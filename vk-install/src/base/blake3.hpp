// BLAKE3: plain digests (pins, block and file hashes) and the keyed extendable output that
// scrambles the local manifest copy.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vk {

using ClaveBlake3 = std::array<std::uint8_t, 32>;
using ResumenBlake3 = std::array<std::uint8_t, 32>;

// Incremental hasher: feed bytes in pieces, read the digest at any point (reading does not end
// the input; more bytes may follow).
class Blake3 {
  public:
    Blake3();                                   // plain hash
    explicit Blake3(const ClaveBlake3& clave);  // keyed hash
    ~Blake3();
    Blake3(Blake3&&) noexcept;
    Blake3& operator=(Blake3&&) noexcept;
    Blake3(const Blake3&) = delete;
    Blake3& operator=(const Blake3&) = delete;

    void actualizar(std::string_view bytes);
    void actualizar(std::span<const std::uint8_t> bytes);

    ResumenBlake3 resumen() const;
    // The digest as 64 lower-case hexadecimal characters.
    std::string hex() const;
    // Extendable output: fills `salida` with the output stream starting at byte `desde`.
    void salida(std::span<std::uint8_t> salida, std::uint64_t desde = 0) const;

  private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// BLAKE3 of `bytes` as 64 lower-case hexadecimal characters.
std::string blake3_hex(std::string_view bytes);

// Fills `salida` with the extendable output of the keyed hash of `entrada` under `clave`.
void flujo_con_clave(const ClaveBlake3& clave, std::string_view entrada,
                     std::span<std::uint8_t> salida);

}  // namespace vk
