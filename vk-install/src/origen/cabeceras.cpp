/*
 * Turns the header lines libcurl delivers into the final response's status and header list, and
 * formats status codes with their reason phrase. LectorCabeceras::leer is fed one line at a time.
 * It gathers the current block's name/value pairs in lineas_ and resets them at each status line.
 * At each blank line it either drops the block (1xx, or a followed redirect) or moves it into
 * final_, after which every further line is ignored. Cabeceras keeps pairs in arrival order, and
 * largo_anunciado reads Content-Length through its case-insensitive lookup.
 */
#include "origen/cabeceras.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vk {
namespace {

// Case folding is ASCII only: A-Z are lowered by adding 32, and every other byte compares as is.
// ranges::equal is false when the lengths differ.
bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto baja = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return baja(x) == baja(y);
    });
}

// The front drops only spaces and tabs. The back also drops CR and LF, so a value still carrying
// its line ending comes out clean.
std::string_view sin_espacios_http(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reads at most three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, and
// "HTTP/2 200" gives 200. A line with no space or no leading digits gives 0, which the blank-line
// step then treats as a final status.
int estado_de_linea(std::string_view linea) {
    // "HTTP/1.1 404 Not Found", "HTTP/2 200"
    size_t blanco = linea.find(' ');
    if (blanco == std::string_view::npos) return 0;
    std::string_view resto = sin_espacios_http(linea.substr(blanco + 1));
    int estado = 0;
    auto [p, ec] =
        std::from_chars(resto.data(), resto.data() + std::min<size_t>(3, resto.size()), estado);
    return ec == std::errc() ? estado : 0;
}

}  // namespace

void Cabeceras::agregar(std::string nombre, std::string valor) {
    lista_.emplace_back(std::move(nombre), std::move(valor));
}

// This is a linear scan that returns the first match, so with "ETag" then "etag" the earlier value
// wins. The view points into lista_, and a later agregar that reallocates invalidates it.
std::optional<std::string_view> Cabeceras::buscar(std::string_view nombre) const {
    for (const auto& [n, v] : lista_) {
        if (igual_sin_mayusculas(n, nombre)) return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> largo_anunciado(const Cabeceras& cabeceras) {
    auto valor = cabeceras.buscar("Content-Length");
    if (!valor || valor->empty()) return std::nullopt;
    // Only digit strings pass, so "+5", "-1", "1 2" and "" give nullopt. An all-digit value above
    // 18446744073709551615 makes from_chars report out of range, which also gives nullopt.
    if (!std::ranges::all_of(*valor, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor->data(), valor->data() + valor->size(), n);
    if (ec != std::errc() || fin != valor->data() + valor->size()) return std::nullopt;
    return n;
}

bool LectorCabeceras::leer(std::string_view linea) {
    if (final_) return false;  // trailers after the body: not part of the response headers
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r'))
        linea.remove_suffix(1);

    // Each status line starts a new block. The previous block's headers and Location flag are
    // dropped, so a redirect's headers never reach the final response.
    if (linea.starts_with("HTTP/")) {
        estado_actual_ = estado_de_linea(linea);
        lineas_.clear();
        hay_location_ = false;
        return false;
    }
    if (!linea.empty()) {
        if (linea.front() == ' ' || linea.front() == '\t') {
            // An obsolete folded line continues the previous header's value.
            if (!lineas_.empty()) {
                // A fold with no header before it is dropped. Otherwise the trimmed text joins
                // with one space, so "A:  uno" followed by " dos" gives "uno dos".
                lineas_.back().second += ' ';
                lineas_.back().second += sin_espacios_http(linea);
            }
            return false;
        }
        size_t dos_puntos = linea.find(':');
        // A line without a colon is dropped and does not end the block.
        if (dos_puntos == std::string_view::npos) return false;
        std::string_view nombre = sin_espacios_http(linea.substr(0, dos_puntos));
        // Location is matched in any letter case, so "location: /b" counts for the redirect rule
        // below.
        if (igual_sin_mayusculas(nombre, "Location")) hay_location_ = true;
        lineas_.emplace_back(nombre, sin_espacios_http(linea.substr(dos_puntos + 1)));
        return false;
    }

    // The blank line ends a header block. Interim (1xx) responses and the redirects that
    // libcurl follows are not the final response.
    const int e = estado_actual_;
    if (e >= 100 && e <= 199) return false;
    // A 304 is final even when it has a Location, and a 3xx without a Location is final too. When
    // redirects are not followed, every 3xx block is final.
    if (sigue_redirecciones_ && e >= 300 && e <= 399 && e != 304 && hay_location_) return false;
    // Once final_ is set, the check at the top makes every later line, trailers included, return
    // false.
    final_ = RespuestaHttp{.estado = e, .cabeceras = {}};
    for (auto& [nombre, valor] : lineas_)
        final_->cabeceras.agregar(std::move(nombre), std::move(valor));
    lineas_.clear();
    // This is the only true return, and final_ stops any later line from reaching it, so leer
    // returns true at most once per reader.
    return true;
}

std::string texto_estado_http(int estado) {
    struct Frase {
        int codigo;
        const char* texto;
    };
    // The registered reason phrases (HTTP/2 sends none, so they come from here).
    static constexpr Frase kFrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // An unlisted code such as 299 or 599 falls through to the bare number.
    for (const Frase& f : kFrases) {
        if (f.codigo == estado) return fmt::format("{} {}", estado, f.texto);
    }
    return fmt::format("{}", estado);
}

}  // namespace vk
