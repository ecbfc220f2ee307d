// The publisher's signing key: an Ed25519 private key in a PKCS#8 PEM file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/firma.hpp"

struct evp_pkey_st;

namespace vk::publicar {

class ClaveFirma {
  public:
    // Reads the PEM file; fails naming the file when it cannot be read, is not a private key,
    // or is not Ed25519.
    static Resultado<ClaveFirma> leer(const std::filesystem::path& pem);

    // The raw 64-byte Ed25519 signature of `mensaje` (plain Ed25519, no prehash).
    Resultado<std::string> firmar(std::string_view mensaje) const;
    const ClavePublica& publica() const { return publica_; }

  private:
    struct Liberar {
        void operator()(evp_pkey_st* k) const;
    };
    ClaveFirma(std::unique_ptr<evp_pkey_st, Liberar> k, const ClavePublica& pub)
        : clave_(std::move(k)), publica_(pub) {}
    std::unique_ptr<evp_pkey_st, Liberar> clave_;
    ClavePublica publica_;
};

// Makes a new key pair in `carpeta` (created when missing): "<nombre>.pem", the private key as
// PKCS#8 PEM readable by its owner only, and "<nombre>.pub", the public key as 64 lower-case
// hex characters and a line break. Refuses to overwrite either file. Returns the public key.
Resultado<ClavePublica> generar_par(const std::filesystem::path& carpeta, std::string_view nombre);

}  // namespace vk::publicar
