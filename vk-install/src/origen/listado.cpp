/*
 * Fetches every key of a bucket page by page. Each round first asks CuentaDeListado for another
 * page and checks the whole listing's deadline, then sends one GET and scans the UTF-8 body for
 * Key and NextContinuationToken texts. Keys are counted before they are kept. A failure returns an
 * error, and the keys gathered so far are lost with it.
 */
#include "origen/listado.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "base/claves_objeto.hpp"
#include "base/elementos_xml.hpp"
#include "base/utf8.hpp"
#include "origen/http.hpp"

namespace vk {
Resultado<void> CuentaDeListado::otra_pagina() {
    // Checked before the count grows, so with paginas = 5 five calls pass and the sixth fails; a
    // bound of 0 refuses the first page.
    if (paginas_ == limites_.paginas) return fallo("ListObjectsV2: más de {} páginas", paginas_);
    ++paginas_;
    return {};
}

Resultado<void> CuentaDeListado::mas_keys(std::size_t n) {
    // Compared against the room left rather than keys_ + n, so a huge n cannot wrap the sum; keys_
    // never passes the bound, so the subtraction cannot wrap either. With keys = 2500 and 2000
    // kept, a page of 1000 fails.
    if (n > limites_.keys - keys_) return fallo("ListObjectsV2: más de {} keys", limites_.keys);
    keys_ += n;
    return {};
}

std::vector<std::string> textos_de_etiqueta(std::string_view texto, std::string_view etiqueta) {
    std::vector<std::string> textos;
    std::size_t desde = 0;
    while (auto crudo = siguiente_elemento(texto, etiqueta, desde))
        textos.push_back(con_cinco_referencias(*crudo));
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
    CuentaDeListado cuenta(limites);
    while (true) {
        if (auto r = cuenta.otra_pagina(); !r) return fallo(std::move(r).error());
        const auto queda =
            std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now());
        if (queda.count() <= 0) {
            return fallo("ListObjectsV2: más de {} s",
                         std::chrono::duration_cast<std::chrono::seconds>(limites.total).count());
        }
        std::string url = std::string(base) + "?list-type=2&max-keys=1000";
        if (token) url += "&continuation-token=" + codificar_key(*token);

        // Each page gets the smaller of its own limit and the time left, so the last page cannot
        // outlast the whole listing's limit.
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
        std::vector<std::string> de_la_pagina = textos_de_etiqueta(cuerpo, "Key");
        if (auto r = cuenta.mas_keys(de_la_pagina.size()); !r) return fallo(std::move(r).error());
        std::ranges::move(de_la_pagina, std::back_inserter(keys));
        auto siguiente = textos_de_etiqueta(cuerpo, "NextContinuationToken");
        // Only the token decides: a page that says IsTruncated but brings no token ends the
        // listing, and only the first token of a page is used.
        if (siguiente.empty()) return keys;
        token = std::move(siguiente.front());
    }
}

}  // namespace vk
