// HTTP response headers as libcurl hands them over, read without any I/O: the status and
// header lines of the final response, the announced length, and the status's reason phrase.
// Shared by the installer's client (origen/http.hpp) and the publisher's S3 client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk {

// The status with its standard reason phrase: 404 -> "404 Not Found". A code without a
// registered phrase is written as the number alone.
std::string texto_estado_http(int estado);
inline bool es_2xx(int estado) {
    return estado >= 200 && estado <= 299;
}

// Response headers in arrival order; lookup ignores letter case.
class Cabeceras {
  public:
    void agregar(std::string nombre, std::string valor);
    // The first header called `nombre` (any case), e.g. "Content-Length", "ETag".
    std::optional<std::string_view> buscar(std::string_view nombre) const;
    const std::vector<std::pair<std::string, std::string>>& todas() const { return lista_; }

  private:
    std::vector<std::pair<std::string, std::string>> lista_;
};

// The Content-Length of `cabeceras` when it is present and only decimal digits that fit in
// 64 bits; nullopt otherwise.
std::optional<std::uint64_t> largo_anunciado(const Cabeceras& cabeceras);

// Status and headers of the final response (after redirects).
struct RespuestaHttp {
    int estado = 0;
    Cabeceras cabeceras;
};

// Reads the header lines of one transfer, one call per line as libcurl delivers them (status
// lines, header lines, the blank line that ends each block, trailers), and keeps the final
// response: interim (1xx) responses are skipped, and so are redirects (3xx but 304, with a
// Location) when the transfer follows them. Lines after the final block (trailers) are
// ignored; a folded line continues the previous header's value; a line without ":" is
// dropped. Values are trimmed of blanks and tabs.
class LectorCabeceras {
  public:
    explicit LectorCabeceras(bool sigue_redirecciones)
        : sigue_redirecciones_(sigue_redirecciones) {}

    // Takes one line (its CR LF may be there or not). True when it is the blank line that
    // completes the final response, which `final()` then holds; once.
    bool leer(std::string_view linea);
    const std::optional<RespuestaHttp>& final() const { return final_; }

  private:
    bool sigue_redirecciones_;
    int estado_actual_ = 0;
    std::vector<std::pair<std::string, std::string>> lineas_;
    bool hay_location_ = false;
    std::optional<RespuestaHttp> final_;
};

}  // namespace vk
