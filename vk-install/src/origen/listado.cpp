#include "origen/listado.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "base/claves_objeto.hpp"
#include "base/utf8.hpp"
#include "origen/http.hpp"

namespace vk {
namespace {

// The five entities of XML, in one left-to-right pass: "&amp;lt;" becomes "&lt;", not "<".
std::string decodificar_entidades(std::string_view crudo) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntidades{{
        {"&amp;", '&'},
        {"&lt;", '<'},
        {"&gt;", '>'},
        {"&quot;", '"'},
        {"&#39;", '\''},
    }};
    std::string out;
    out.reserve(crudo.size());
    std::size_t i = 0;
    while (i < crudo.size()) {
        if (crudo[i] == '&') {
            bool hecha = false;
            for (const auto& [entidad, caracter] : kEntidades) {
                if (crudo.substr(i).starts_with(entidad)) {
                    out += caracter;
                    i += entidad.size();
                    hecha = true;
                    break;
                }
            }
            if (hecha) continue;
        }
        out += crudo[i];
        ++i;
    }
    return out;
}

}  // namespace

std::vector<std::string> textos_de_etiqueta(std::string_view texto, std::string_view etiqueta) {
    const std::string abre = "<" + std::string(etiqueta) + ">";
    const std::string cierra = "</" + std::string(etiqueta) + ">";
    std::vector<std::string> textos;
    std::size_t pos = 0;
    while (true) {
        const std::size_t inicio = texto.find(abre, pos);
        if (inicio == std::string_view::npos) break;
        const std::size_t desde = inicio + abre.size();
        const std::size_t fin = texto.find(cierra, desde);
        if (fin == std::string_view::npos) break;
        textos.push_back(decodificar_entidades(texto.substr(desde, fin - desde)));
        pos = fin + cierra.size();
    }
    return textos;
}

Resultado<std::vector<std::string>> listar_keys(std::string_view base,
                                                const LimitesListado& limites) {
    // A client of its own: the listing must not take a keep-alive connection from the pool
    // that the origin's downloads use.
    auto cliente = ClienteHttp::crear(opciones_de_origen());
    if (!cliente) return fallo(std::move(cliente.error()).con_contexto("crear cliente HTTP"));

    using Reloj = std::chrono::steady_clock;
    const Reloj::time_point fin = Reloj::now() + limites.total;
    std::vector<std::string> keys;
    std::optional<std::string> token;
    for (std::size_t pagina = 0;; ++pagina) {
        if (pagina == limites.paginas) {
            return fallo("ListObjectsV2: más de {} páginas", limites.paginas);
        }
        const auto queda =
            std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now());
        if (queda.count() <= 0) {
            return fallo("ListObjectsV2: más de {} s",
                         std::chrono::duration_cast<std::chrono::seconds>(limites.total).count());
        }
        std::string url = std::string(base) + "?list-type=2&max-keys=1000";
        if (token) url += "&continuation-token=" + codificar_key(*token);

        auto r =
            (*cliente)->obtener(url, std::min(limites.por_pagina, queda), limites.bytes_por_pagina);
        if (!r) {
            if (r.error().fase == FalloHttp::Fase::cancelada) {
                return fallo(r.error().error.con_contexto("ListObjectsV2"));
            }
            return fallo(
                r.error().en_contexto(fmt::format("GET {}", url), fmt::format("leer {}", url)));
        }
        if (!es_2xx(r->estado)) return fallo("ListObjectsV2 HTTP {}", texto_estado_http(r->estado));

        const std::string cuerpo = utf8_con_reemplazos(r->cuerpo);
        for (std::string& k : textos_de_etiqueta(cuerpo, "Key")) {
            if (keys.size() == limites.keys) {
                return fallo("ListObjectsV2: más de {} keys", limites.keys);
            }
            keys.push_back(std::move(k));
        }
        auto siguiente = textos_de_etiqueta(cuerpo, "NextContinuationToken");
        if (siguiente.empty()) return keys;
        token = std::move(siguiente.front());
    }
}

}  // namespace vk
