#include "base/firma.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace vk {
namespace {

struct LiberarBn {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct LiberarCtxBn {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct LiberarClave {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LiberarCtxMd {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, LiberarBn>;

Bn nuevo_bn() {
    return Bn(BN_new());
}

// Decodes the key as a compressed Edwards point (RFC 8032, 5.1.3) far enough to know whether it
// is one: y < p, x² = (y² − 1)/(d·y² + 1) is a square modulo p, and x = 0 only with the sign bit
// clear. OpenSSL takes any 32 bytes as a key (it reduces y and does not look at the other two
// conditions), so this has to be decided here. The reason for a refusal is the error.
Resultado<void> decodificar_punto(const ClavePublica& clave) {
    const bool signo = (clave[31] & 0x80) != 0;
    ClavePublica y_bytes = clave;
    y_bytes[31] &= 0x7f;

    std::unique_ptr<BN_CTX, LiberarCtxBn> ctx(BN_CTX_new());
    Bn p = nuevo_bn(), y = nuevo_bn(), y2 = nuevo_bn(), u = nuevo_bn(), v = nuevo_bn(),
       x2 = nuevo_bn(), e = nuevo_bn(), t = nuevo_bn();
    BIGNUM* d_crudo = nullptr;
    bool bien = ctx && p && y && y2 && u && v && x2 && e && t;
    // p = 2^255 − 19; d = −121665/121666 mod p.
    bien = bien && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19);
    bien = bien &&
           BN_hex2bn(&d_crudo, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    Bn d_dueno(d_crudo);
    bien = bien && BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
    if (!bien) return fallo("no se pudo preparar la aritmética del cuerpo");

    if (BN_cmp(y.get(), p.get()) >= 0) {
        return fallo("la coordenada y no es menor que p = 2^255 − 19");
    }
    BIGNUM* inversa = nullptr;
    bien = BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
           BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) &&
           BN_mod_mul(v.get(), d_crudo, y2.get(), p.get(), ctx.get()) &&
           BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) &&
           // d is not a square, so d·y² + 1 is never 0 and always has an inverse.
           (inversa = BN_mod_inverse(nullptr, v.get(), p.get(), ctx.get())) != nullptr;
    Bn inversa_dueno(inversa);
    bien = bien && BN_mod_mul(x2.get(), u.get(), inversa, p.get(), ctx.get());
    if (!bien) return fallo("no se pudo calcular x² a partir de y");

    if (BN_is_zero(x2.get())) {
        if (signo) return fallo("x vale 0 y el bit de signo está a 1");
        return {};
    }
    // Euler's criterion: x² is a square exactly when (x²)^((p − 1)/2) = 1.
    bien = BN_sub(e.get(), p.get(), BN_value_one()) && BN_rshift1(e.get(), e.get()) &&
           BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get());
    if (!bien) return fallo("no se pudo calcular x² a partir de y");
    if (!BN_is_one(t.get())) {
        return fallo(
            "x² = (y² − 1)/(d·y² + 1) no tiene raíz cuadrada módulo p: no es un punto de "
            "la curva");
    }
    return {};
}

// RFC 8032 verification through OpenSSL: it recomputes R' = [S]B − [k]A, compares encodings, and
// refuses an S that is not below the group order.
bool verificar_ed25519(const ClavePublica& clave, std::string_view mensaje,
                       std::string_view firma) {
    std::unique_ptr<EVP_PKEY, LiberarClave> k(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.data(), clave.size()));
    std::unique_ptr<EVP_MD_CTX, LiberarCtxMd> ctx(EVP_MD_CTX_new());
    bool bien =
        k && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.data()),
                         firma.size(), reinterpret_cast<const unsigned char*>(mensaje.data()),
                         mensaje.size()) == 1;
    // OpenSSL's reason is of no use to the caller; leave its per-thread queue clean.
    ERR_clear_error();
    return bien;
}

}  // namespace

std::string key_firma(std::string_view key) {
    return std::string(key) + std::string(kSufijoFirma);
}

Resultado<void> verificar_firma(const ClavePublica& clave, std::string_view mensaje,
                                std::string_view firma) {
    if (auto r = decodificar_punto(clave); !r) {
        ERR_clear_error();
        return fallo(std::move(r.error()).con_contexto("clave pública de firma inválida"));
    }
    if (firma.size() != 64) return fallo("la firma mide {} bytes y debe medir 64", firma.size());
    if (!verificar_ed25519(clave, mensaje, firma)) {
        return fallo("la FIRMA NO CORRESPONDE: el fichero no es el que publicamos");
    }
    return {};
}

}  // namespace vk
