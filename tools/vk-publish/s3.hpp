// A small client of an S3-compatible store for the publisher: list, put (whole or in parts),
// delete. Requests are signed with AWS Signature V4 by libcurl itself and addressed
// path-style ({endpoint}/{bucket}/{key}), which every S3-compatible store understands.
// One client per thread; each keeps its own connection alive between requests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "respuestas_s3.hpp"

namespace vk::publicar {

struct DestinoS3 {
    std::string endpoint;  // "https://s3.eu-west-1.amazonaws.com", without a trailing "/"
    std::string region;
    std::string cubo;
    std::string prefijo;  // "" or ending with "/"
};

struct CredencialesS3 {
    std::string id;
    std::string secreto;
    std::optional<std::string> token;  // temporary credentials
};

// Reads a variable of the environment (blank counts as unset).
using LeerEntorno = std::function<std::optional<std::string>(const char*)>;
LeerEntorno entorno_del_proceso();

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and the optional AWS_SESSION_TOKEN. Fails naming
// the variable that is missing.
Resultado<CredencialesS3> credenciales_de(const LeerEntorno& entorno);

// "s3://bucket/prefix" with the endpoint and region given (or AWS_REGION, else us-east-1, and
// AWS's own endpoint for that region).
Resultado<DestinoS3> destino_de(std::string_view url, std::optional<std::string> endpoint,
                                std::optional<std::string> region, const LeerEntorno& entorno);

// A request that failed, and whether trying it again may help (the network, a 5xx, a 429)
// or not (a refused signature, a missing bucket).
struct FalloS3 {
    Error error;
    bool reintentable = false;
    bool sin_conexion = false;  // the store could not be reached at all
};
template <class T = void>
using ResultadoS3 = std::expected<T, FalloS3>;

// A stretch of a file sent as a request body.
struct Tramo {
    std::filesystem::path fichero;
    std::uint64_t desde = 0;
    std::uint64_t tam = 0;
};

// Called with the bytes of a body sent so far in the current request.
using Enviados = std::function<void(std::uint64_t)>;

class ClienteS3 {
  public:
    static Resultado<ClienteS3> crear(const DestinoS3& destino, const CredencialesS3& cred);
    ClienteS3(ClienteS3&&) noexcept;
    ClienteS3& operator=(ClienteS3&&) noexcept;
    ~ClienteS3();

    const DestinoS3& destino() const;

    // One page of the keys under the prefix (ListObjectsV2), keys as the store holds them.
    ResultadoS3<PaginaListado> listar(const std::optional<std::string>& token);
    // PUT of `cuerpo` as the object `key` (relative to the prefix).
    ResultadoS3<void> poner(std::string_view key, const Tramo& cuerpo, const Enviados& enviados);
    // Multipart upload: start, one part (returns its ETag), complete, abort.
    ResultadoS3<std::string> iniciar_partes(std::string_view key);
    ResultadoS3<std::string> poner_parte(std::string_view key, std::string_view upload_id,
                                         std::uint32_t numero, const Tramo& cuerpo,
                                         const Enviados& enviados);
    ResultadoS3<void> completar_partes(std::string_view key, std::string_view upload_id,
                                       const std::vector<std::string>& etags);
    ResultadoS3<void> abortar_partes(std::string_view key, std::string_view upload_id);
    ResultadoS3<void> borrar(std::string_view key);

  private:
    struct Estado;
    explicit ClienteS3(std::unique_ptr<Estado> e);
    std::unique_ptr<Estado> e_;
};

}  // namespace vk::publicar
