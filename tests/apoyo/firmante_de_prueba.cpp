/*
 * Signs test messages with Ed25519 through OpenSSL's EVP interface. The key lives in the private
 * `Clave`, held behind a unique_ptr, so the header needs no OpenSSL types. A signer gets its key
 * from a fresh key generation or from a PEM file in VK_KEYS_DIR. `publica` and `firmar` both read
 * that one key.
 */
#include "apoyo/firmante_de_prueba.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vk::prueba {

// Owns the OpenSSL key. Its destructor frees it, so a `Clave` dropped on any path, including a
// failed PEM read, releases what it held.
struct FirmanteDePrueba::Clave {
    EVP_PKEY* k = nullptr;
    ~Clave() { EVP_PKEY_free(k); }
};

FirmanteDePrueba::FirmanteDePrueba() : clave_(std::make_unique<Clave>()) {
    clave_->k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (clave_->k == nullptr) throw std::runtime_error("no se pudo generar la clave Ed25519");
}

FirmanteDePrueba::FirmanteDePrueba(std::unique_ptr<Clave> clave) : clave_(std::move(clave)) {}
FirmanteDePrueba::~FirmanteDePrueba() = default;
FirmanteDePrueba::FirmanteDePrueba(FirmanteDePrueba&&) noexcept = default;
FirmanteDePrueba& FirmanteDePrueba::operator=(FirmanteDePrueba&&) noexcept = default;

std::optional<FirmanteDePrueba> FirmanteDePrueba::de_la_compilacion(std::string_view rol) {
    const char* dir = std::getenv("VK_KEYS_DIR");
    if (dir == nullptr) return std::nullopt;
    const auto ruta = std::filesystem::path(dir) / (std::string(rol) + ".pem");
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    const std::string pem{std::istreambuf_iterator<char>(f), {}};
    // The memory BIO reads the PEM text in place, so `pem` must outlive `bio`; its declaration
    // order guarantees that.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    auto clave = std::make_unique<Clave>();
    clave->k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (clave->k == nullptr) return std::nullopt;
    return FirmanteDePrueba(std::move(clave));
}

ClavePublica FirmanteDePrueba::publica() const {
    ClavePublica pub{};
    // `largo` goes in as the buffer's size and comes back as the key's real length; any mismatch
    // throws instead of returning a partly filled key.
    std::size_t largo = pub.size();
    if (EVP_PKEY_get_raw_public_key(clave_->k, pub.data(), &largo) != 1 || largo != pub.size()) {
        throw std::runtime_error("no se pudo leer la clave pública");
    }
    return pub;
}

std::string FirmanteDePrueba::firmar(std::string_view mensaje) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string firma(64, '\0');
    std::size_t largo = firma.size();
    // Ed25519 hashes internally, so the digest is null and the message is signed whole by the
    // one-shot `EVP_DigestSign`.
    if (ctx == nullptr ||
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, clave_->k) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &largo,
                       reinterpret_cast<const unsigned char*>(mensaje.data()),
                       mensaje.size()) != 1 ||
        largo != 64) {
        throw std::runtime_error("no se pudo firmar");
    }
    return firma;
}

}  // namespace vk::prueba
