/*
 * Turns a request into an answer from the bundle. ruta_de_peticion normalises the target, and
 * resolver_ruta picks an entry with fallbacks. servir then decompresses the entry and types it;
 * for HTML it also injects the shell's script and builds the page's policy. The injected tag and
 * the policy get the same nonce from the Inyeccion, so the policy admits that script by nonce.
 * texto_aleatorio produces such nonces and tokens. No state is kept between calls.
 */
#include "paquete/servir.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "base/citar.hpp"

namespace vk {
namespace {

// Returning -1 for a non-hex character makes ruta_de_peticion copy the '%' as it stands.
int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool empieza(std::string_view s, std::string_view prefijo) {
    return s.starts_with(prefijo);
}

bool termina(std::string_view s, std::string_view fin) {
    return s.ends_with(fin);
}

// Position of `aguja` in `pajar` ignoring ASCII case, or npos.
size_t buscar_sin_caso(std::string_view pajar, std::string_view aguja, size_t desde = 0) {
    // tolower is given an unsigned char, since a negative char is outside its domain.
    auto igual = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    if (desde > pajar.size()) return std::string_view::npos;
    auto it = std::search(pajar.begin() + static_cast<std::ptrdiff_t>(desde), pajar.end(),
                          aguja.begin(), aguja.end(), igual);
    return it == pajar.end() ? std::string_view::npos : static_cast<size_t>(it - pajar.begin());
}

}  // namespace

// Decoding is a single pass: "/a%20b?x=1" gives "/a b", "img/x" gives "/img/x", and "%2541" gives
// "%41", not "A". An empty target stays empty, which resolver_ruta reads as the index page.
std::string ruta_de_peticion(std::string_view destino) {
    destino = destino.substr(0, destino.find_first_of("?#"));
    std::string ruta;
    ruta.reserve(destino.size() + 1);
    if (!destino.empty() && destino.front() != '/') ruta += '/';
    for (size_t i = 0; i < destino.size(); ++i) {
        // Two characters must follow the '%'; a trailing "%4" or "%" is copied unchanged.
        if (destino[i] == '%' && i + 2 < destino.size()) {
            int alto = valor_hex(destino[i + 1]);
            int bajo = valor_hex(destino[i + 2]);
            if (alto >= 0 && bajo >= 0) {
                ruta += static_cast<char>(alto * 16 + bajo);
                i += 2;
                continue;
            }
        }
        ruta += destino[i];
    }
    return ruta;
}

const EntradaPaquete* resolver_ruta(const Paquete& paquete, std::string_view ruta,
                                    const Bitacora& depuracion) {
    if (ruta.empty() || ruta == "/") return paquete.buscar("/index.html");
    if (const EntradaPaquete* e = paquete.buscar(ruta)) return e;
    // For example, "/terminos" tries "/terminos.html", then "/terminos/index.html", then
    // "/index.html", so any unknown path falls back to the index page.
    const std::string candidatos[] = {std::string(ruta) + ".html",
                                      std::string(ruta) + "/index.html", "/index.html"};
    for (const std::string& candidato : candidatos) {
        // The line is logged before each lookup, so the candidate that succeeds is logged too.
        depuracion.escribir(fmt::format("[ventana] {} no está en el paquete; se prueba {}",
                                        citar(ruta), citar(candidato)));
        if (const EntradaPaquete* e = paquete.buscar(candidato)) return e;
    }
    return nullptr;
}

std::string tipo_de_contenido(std::string_view clave, std::string_view c) {
    // Bytes are checked before the extension, so a file's signature wins over its name.
    if (empieza(c, "\xFF\xD8\xFF")) return "image/jpeg";
    if (empieza(c, "\x89PNG\r\n\x1A\n")) return "image/png";
    // The explicit length 4 keeps the NUL bytes. A view built from the bare literal would stop at
    // the first NUL, be empty, and match every content.
    if (empieza(c, std::string_view("\x00\x01\x00\x00", 4)) || empieza(c, "OTTO") ||
        empieza(c, "true") || empieza(c, "ttcf")) {
        return "application/font-sfnt";
    }
    struct PorExtension {
        std::string_view extension, tipo;
    };
    static constexpr PorExtension kTipos[] = {
        {".html", "text/html"},     {".css", "text/css"},
        {".js", "text/javascript"}, {".json", "application/json"},
        {".txt", "text/plain"},     {".jpg", "image/jpeg"},
        {".png", "image/png"},      {".ttf", "application/font-sfnt"},
    };
    for (const PorExtension& t : kTipos) {
        // The suffix test is case-sensitive: "/a.JPG" without a known signature falls through to
        // application/octet-stream.
        if (termina(clave, t.extension)) return std::string(t.tipo);
    }
    return "application/octet-stream";
}

std::string politica_de_contenido(const Paquete& paquete, const EntradaPaquete& pagina,
                                  std::string_view origen_ipc, std::string_view nonce) {
    std::string politica;
    std::string_view resto = kPoliticaBase;
    // Splits the base at ';', trims leading blanks and rejoins the parts with "; ". The last
    // directive has no ';', so find gives npos and the loop ends.
    while (!resto.empty()) {
        size_t fin = resto.find(';');
        std::string_view directiva = resto.substr(0, fin);
        resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
        while (directiva.starts_with(' '))
            directiva.remove_prefix(1);
        if (!politica.empty()) politica += "; ";
        politica += directiva;
        // The prefix includes its blank, so only the directive named exactly connect-src gets the
        // origin. An empty origin or nonce adds nothing.
        if (directiva.starts_with("connect-src ") && !origen_ipc.empty()) {
            politica += fmt::format(" {}", origen_ipc);
        }
        if (directiva.starts_with("script-src ")) {
            for (std::string_view h : paquete.hashes_scripts)
                politica += fmt::format(" {}", h);
            for (std::string_view h : pagina.hashes_en_linea)
                politica += fmt::format(" {}", h);
            if (!nonce.empty()) politica += fmt::format(" 'nonce-{}'", nonce);
        }
    }
    return politica;
}

std::string inyectar_script(std::string_view html, std::string_view script,
                            std::string_view nonce) {
    const std::string etiqueta = fmt::format("<script nonce=\"{}\">{}</script>", nonce, script);
    size_t donde = std::string_view::npos;
    // "<head>" or "<head ...>", not "<header>".
    for (size_t p = buscar_sin_caso(html, "<head"); p != std::string_view::npos;
         p = buscar_sin_caso(html, "<head", p + 1)) {
        // p + 5 is the character right after "<head". At the very end of the text it reads as
        // '\0', and no match is made.
        char siguiente = p + 5 < html.size() ? html[p + 5] : '\0';
        if (siguiente == '>' || std::isspace(static_cast<unsigned char>(siguiente))) {
            size_t cierre = html.find('>', p);
            // A "<head" with no closing '>' leaves donde at npos. The loop still stops there, and
            // the fallbacks below apply.
            if (cierre != std::string_view::npos) donde = cierre + 1;
            break;
        }
    }
    // As a fallback, a page with no head tag gets the script right before its first <script>,
    // found regardless of case.
    if (donde == std::string_view::npos) donde = buscar_sin_caso(html, "<script");
    if (donde == std::string_view::npos) donde = html.size();
    std::string salida;
    salida.reserve(html.size() + etiqueta.size());
    salida.append(html.substr(0, donde)).append(etiqueta).append(html.substr(donde));
    return salida;
}

Resultado<Servido> servir(const Paquete& paquete, std::string_view ruta, const Inyeccion& inyeccion,
                          const Bitacora& depuracion) {
    const EntradaPaquete* entrada = resolver_ruta(paquete, ruta, depuracion);
    if (entrada == nullptr) return fallo("el paquete de la página no tiene «/index.html»");
    auto contenido = descomprimir(*entrada);
    if (!contenido) return fallo(std::move(contenido.error()));
    Servido s;
    s.clave = entrada->clave;
    // Injection is decided by this type, and content sniffing can set it before the extension is
    // consulted.
    s.tipo = tipo_de_contenido(entrada->clave, *contenido);
    if (s.tipo == "text/html") {
        s.cuerpo = inyectar_script(*contenido, inyeccion.script, inyeccion.nonce);
        s.politica =
            politica_de_contenido(paquete, *entrada, inyeccion.origen_ipc, inyeccion.nonce);
    } else {
        s.cuerpo = std::move(*contenido);
    }
    return s;
}

Resultado<std::string> texto_aleatorio(std::size_t bytes) {
    std::vector<unsigned char> crudo(bytes);
    if (RAND_bytes(crudo.data(), static_cast<int>(crudo.size())) != 1) {
        return fallo("el generador aleatorio del sistema no respondió");
    }
    // Makes room for 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
    // writes. For example, 16 bytes give 24 characters, and dropping the two '=' leaves 22.
    std::string b64(4 * ((bytes + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), crudo.data(),
                            static_cast<int>(crudo.size()));
    b64.resize(static_cast<size_t>(n));
    // Base64url without padding: safe in URLs, attributes and policy source expressions.
    std::ranges::replace(b64, '+', '-');
    std::ranges::replace(b64, '/', '_');
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    return b64;
}

}  // namespace vk
