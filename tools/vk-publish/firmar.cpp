/*
 * Handles the Ed25519 keys that sign the depot, using OpenSSL. ClaveFirma::leer loads a PEM
 * private key, checks its type and keeps it with its raw public half. firmar signs a message in
 * one call and returns a 64-byte signature. generar_par creates a new pair, writing the private
 * key as PKCS#8 PEM with mode 0600 and the public key as hex with mode 0644, and it refuses to
 * replace existing files. Each OpenSSL failure is reported with the last queued reason, and the
 * queue is then emptied.
 */
#include "firmar.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/texto.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// The last reason OpenSSL gave, and an empty queue afterwards.
std::string motivo_openssl() {
    // Takes the most recent queued error. Clearing the queue keeps that reason from showing up in
    // a later, unrelated failure.
    const unsigned long codigo = ERR_peek_last_error();
    const char* razon = codigo != 0 ? ERR_reason_error_string(codigo) : nullptr;
    std::string texto = razon != nullptr ? razon : "error de OpenSSL";
    ERR_clear_error();
    return texto;
}

Resultado<ClavePublica> publica_de(EVP_PKEY* k) {
    ClavePublica pub{};
    size_t largo = pub.size();
    // The raw public key must fill ClavePublica exactly; any other length is an error.
    if (EVP_PKEY_get_raw_public_key(k, pub.data(), &largo) != 1 || largo != pub.size()) {
        return fallo("no se pudo leer la mitad pública: {}", motivo_openssl());
    }
    return pub;
}

// Writes `bytes` to a new file that must not exist yet, with permissions `modo`.
Resultado<void> escribir_nuevo(const fs::path& ruta, std::string_view bytes, mode_t modo) {
    // O_EXCL makes the open fail when the path already exists, even as a symbolic link.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo);
    if (fd < 0) return fallo(error_del_sistema().con_contexto(ruta.string()));
    size_t hecho = 0;
    while (hecho < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        // An interrupted write is retried. A zero-byte write counts as a failure so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // On failure the partly written file is removed, so no truncated key is left behind.
            Error e = error_del_sistema().con_contexto(ruta.string());
            ::close(fd);
            ::unlink(ruta.c_str());
            return fallo(std::move(e));
        }
        hecho += static_cast<size_t>(n);
    }
    // fchmod: the umask may have removed bits, never added them; make the mode exact.
    if (::fchmod(fd, modo) != 0 || ::fsync(fd) != 0) {
        Error e = error_del_sistema().con_contexto(ruta.string());
        ::close(fd);
        ::unlink(ruta.c_str());
        return fallo(std::move(e));
    }
    ::close(fd);
    return {};
}

}  // namespace

void ClaveFirma::Liberar::operator()(evp_pkey_st* k) const {
    EVP_PKEY_free(k);
}

Resultado<ClaveFirma> ClaveFirma::leer(const fs::path& pem) {
    std::FILE* f = std::fopen(pem.c_str(), "rb");
    if (f == nullptr) return fallo(error_del_sistema().con_contexto(pem.string()));
    // The file is closed right after parsing, whether or not a key was read.
    std::unique_ptr<evp_pkey_st, Liberar> k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!k) {
        return fallo("{}: no es una clave privada PEM legible ({})", pem.string(),
                     motivo_openssl());
    }
    // Only Ed25519 keys are accepted, and firmar expects the 64-byte signatures this type
    // produces.
    if (EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519) {
        return fallo("{}: la clave no es Ed25519", pem.string());
    }
    auto pub = publica_de(k.get());
    if (!pub) return fallo(std::move(pub.error()).con_contexto(pem.string()));
    return ClaveFirma(std::move(k), *pub);
}

Resultado<std::string> ClaveFirma::firmar(std::string_view mensaje) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string firma(64, '\0');
    size_t largo = firma.size();
    // Ed25519 signs the message in one pass, so the init call gets no digest and the whole message
    // goes to EVP_DigestSign.
    const bool bien = ctx &&
                      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, clave_.get()) == 1 &&
                      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()),
                                     &largo, reinterpret_cast<const unsigned char*>(mensaje.data()),
                                     mensaje.size()) == 1 &&
                      largo == 64;
    if (!bien) return fallo("no se pudo firmar: {}", motivo_openssl());
    return firma;
}

Resultado<ClavePublica> generar_par(const fs::path& carpeta, std::string_view nombre) {
    const fs::path pem = carpeta / fmt::format("{}.pem", nombre);
    const fs::path pub_ruta = carpeta / fmt::format("{}.pub", nombre);
    std::error_code ec;
    for (const fs::path& p : {pem, pub_ruta}) {
        // symlink_status does not follow links, so even a dangling link at either path counts as
        // existing.
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) {
            return fallo("{}: ya existe; no se sobrescribe una clave", p.string());
        }
    }
    fs::create_directories(carpeta, ec);
    if (ec) return fallo(error_del_sistema(ec).con_contexto(carpeta.string()));

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    if (!k) return fallo("no se pudo generar la clave: {}", motivo_openssl());
    auto pub = publica_de(k.get());
    if (!pub) return fallo(pub.error());

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), k.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) != 1) {
        return fallo("no se pudo escribir la clave en PEM: {}", motivo_openssl());
    }
    // datos points into the memory BIO and stays valid until bio is freed when this function
    // returns.
    char* datos = nullptr;
    const long largo = BIO_get_mem_data(bio.get(), &datos);
    const std::string_view texto_pem(datos, static_cast<size_t>(largo));

    if (auto r = escribir_nuevo(pem, texto_pem, 0600); !r) return fallo(r.error());
    // The private key is written first. If the public file then fails, the private one is removed,
    // so a failure leaves no half pair.
    if (auto r = escribir_nuevo(pub_ruta, a_hex(*pub) + "\n", 0644); !r) {
        ::unlink(pem.c_str());
        return fallo(r.error());
    }
    return *pub;
}

}  // namespace vk::publicar
