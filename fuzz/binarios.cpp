// The binaries manifest, signed here with the build's development CI key so that the strict
// reading and the pin checks behind the signature run on every input.
#include "binarios/manifiesto.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

EVP_PKEY* clave = nullptr;

std::string firmar(std::string_view m) {
    std::string firma(64, '\0');
    std::size_t largo = firma.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, clave) != 1 ||
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(firma.data()), &largo,
                       reinterpret_cast<const unsigned char*>(m.data()), m.size()) != 1) {
        std::abort();
    }
    EVP_MD_CTX_free(ctx);
    return firma;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::FILE* f = std::fopen(VK_CLAVE_CI_PEM, "r");
    if (f == nullptr) std::abort();
    clave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (clave == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), n);
    auto m = vk::leer_manifiesto_binarios(texto, firmar(texto));
    if (m) {
        for (const auto& [nombre, pin] : m->pines) {
            if (pin.size() != 64) std::abort();
        }
    }
    // A signature over other bytes never verifies.
    if (n > 0 && vk::leer_manifiesto_binarios(texto.substr(1), firmar(texto))) std::abort();
    return 0;
}
