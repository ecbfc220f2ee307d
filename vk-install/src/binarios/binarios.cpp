#include "binarios/binarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "binarios/claves_compiladas.hpp"
#include "binarios/firma.hpp"
#include "bloques/listado.hpp"
#include "lib/configuracion.hpp"
#include "lib/json_estricto.hpp"
#include "origen/claves.hpp"
#include "origen/reintentos.hpp"

namespace vk {

template <>
struct EsquemaJson<Manifiesto> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Manifiesto::pines>("pines"),
    };
};

namespace {

namespace fs = std::filesystem;

// Each HEAD of a binary: connection, response and headers.
constexpr std::chrono::milliseconds kLimiteHead = std::chrono::seconds(20);

constexpr std::string_view kManifiesto = "binarios.json";
constexpr std::string_view kFirmaManifiesto = "binarios.json.firma";

char a_minuscula(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool empieza_sin_mayusculas(std::string_view s, std::string_view prefijo) {
    return s.size() >= prefijo.size() &&
           std::ranges::equal(s.substr(0, prefijo.size()), prefijo,
                              [](char a, char b) { return a_minuscula(a) == b; });
}

bool termina_sin_mayusculas(std::string_view s, std::string_view sufijo) {
    return s.size() >= sufijo.size() &&
           std::ranges::equal(s.substr(s.size() - sufijo.size()), sufijo,
                              [](char a, char b) { return a_minuscula(a) == b; });
}

bool es_pin(std::string_view s) {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Content-Length as an unsigned 64-bit number: digits only after one optional "+".
std::optional<std::uint64_t> leer_largo(std::string_view valor) {
    if (valor.starts_with('+')) valor.remove_prefix(1);
    if (valor.empty()) return std::nullopt;
    if (!std::ranges::all_of(valor, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
    if (ec != std::errc() || fin != valor.data() + valor.size()) return std::nullopt;
    return n;
}

// The ETag as recorded: without its surrounding quotes, empty when it is not plain text.
std::string leer_etag(std::optional<std::string_view> valor) {
    if (!valor) return {};
    if (!std::ranges::all_of(*valor, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); })) {
        return {};
    }
    std::string_view v = *valor;
    while (v.starts_with('"'))
        v.remove_prefix(1);
    while (v.ends_with('"'))
        v.remove_suffix(1);
    return std::string(v);
}

Resultado<Manifiesto> bajar_manifiesto(const Origen& depot, const Servicios& servicios) {
    auto bytes = bajar_objeto(depot, kManifiesto, servicios);
    if (!bytes) {
        return fallo(std::move(bytes.error()).con_contexto("bajar el manifiesto de binarios"));
    }
    auto firma = bajar_objeto(depot, kFirmaManifiesto, servicios);
    if (!firma) {
        return fallo(
            std::move(firma.error()).con_contexto("bajar la firma del manifiesto de binarios"));
    }
    return leer_manifiesto_binarios(*bytes, *firma);
}

}  // namespace

std::optional<std::string> motivo_no_binario(std::string_view key) {
    if (!key_segura(key)) return "no es una key segura";
    if (key.ends_with('/')) return "es una carpeta";
    // The light client's blocks may live in the depot too (its origin defaults to the
    // depot's), and they are game data like blocks/.
    for (std::string_view p : {"blocks/", "d12/blocks/", "screenshot/", "temp/"}) {
        if (empieza_sin_mayusculas(key, p)) {
            return fmt::format("las keys que empiezan por {} no son binarios", p);
        }
    }
    if (termina_sin_mayusculas(key, ".pk2")) return "los .pk2 no son binarios";
    for (std::string_view n :
         {"index.vk", "binarios.json", "binarios.json.firma", "VornAndKethe.exe"}) {
        if (key == n) return fmt::format("{} es un nombre reservado", n);
    }
    return std::nullopt;
}

std::vector<std::string> lista_de_binarios(const Resultado<std::vector<std::string>>& listado) {
    std::vector<std::string> nombres;
    if (listado) {
        for (const std::string& k : *listado) {
            if (es_binario(k)) nombres.push_back(k);
        }
    }
    // A failed listing is not reported: the default list stands in for it.
    if (!listado || listado->empty())
        nombres.assign(kBinariosPorDefecto.begin(), kBinariosPorDefecto.end());
    for (std::string_view n : {"hub.exe", "vk-session.exe"}) {
        if (std::ranges::find(nombres, n) == nombres.end()) nombres.emplace_back(n);
    }
    return nombres;
}

Resultado<Manifiesto> leer_manifiesto_binarios(std::string_view bytes, std::string_view firma) {
    if (auto v = verificar_firma(clave_ci(), bytes, firma); !v) {
        return fallo(
            std::move(v.error()).con_contexto("el manifiesto de binarios no lo firmó el CI"));
    }
    auto m = leer_json<Manifiesto>(bytes);
    if (!m) return fallo(std::move(m.error()).con_contexto("leer el manifiesto de binarios"));
    for (const auto& [nombre, pin] : m->pines) {
        if (!es_pin(pin)) return fallo("{}: el pin del manifiesto no es un BLAKE3", nombre);
    }
    return m;
}

bool hace_falta_actualizar(const fs::path& carpeta, std::string_view nombre, const Huella& nueva,
                           const Huella* registrada) {
    std::error_code ec;
    const std::uintmax_t en_disco =
        fs::file_size(carpeta / ruta_desde_texto(nombre).relative_path(), ec);
    if (ec) return true;
    if (registrada == nullptr) return true;
    if (nueva.tam != 0 && nueva.tam != en_disco) return true;
    if (!nueva.etag.empty() && !registrada->etag.empty()) return nueva.etag != registrada->etag;
    return !(registrada->tam != 0 && registrada->tam == nueva.tam);
}

std::optional<Huella> huella_de_cabeceras(const Cabeceras& cabeceras) {
    auto largo = cabeceras.buscar("Content-Length");
    if (!largo) return std::nullopt;
    auto tam = leer_largo(*largo);
    if (!tam) return std::nullopt;
    return Huella{.tam = *tam, .etag = leer_etag(cabeceras.buscar("ETag"))};
}

MitadBinarios calcular_binarios(const Repo& repo, const std::optional<Marcador>& registro,
                                const Servicios& servicios) {
    const std::vector<std::string> nombres = lista_de_binarios(listar_keys(repo.depot.base));

    std::optional<Manifiesto> manifiesto;
    if (repo.manifiesto_binarios) {
        // A manifest that cannot be fetched, verified or read changes nothing but the pins:
        // the compiled-in ones then apply, so the error is dropped on purpose.
        if (auto m = bajar_manifiesto(repo.depot, servicios)) manifiesto = std::move(*m);
    }

    MitadBinarios mitad;
    for (const std::string& nombre : nombres) {
        auto url = url_objeto(repo.depot.base, nombre);
        if (!url) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }
        auto respuesta = repo.depot.cliente->head(std::move(*url), kLimiteHead);
        std::optional<Huella> nueva;
        if (respuesta && es_2xx(respuesta->estado))
            nueva = huella_de_cabeceras(respuesta->cabeceras);
        if (!nueva) {
            mitad.no_publicados.push_back(nombre);
            continue;
        }

        const Huella* registrada = registro ? buscar_huella(*registro, nombre) : nullptr;
        if (!hace_falta_actualizar(repo.carpeta, nombre, *nueva, registrada)) continue;

        std::optional<std::string> pin;
        if (manifiesto) {
            if (auto it = manifiesto->pines.find(nombre); it != manifiesto->pines.end()) {
                pin = it->second;
            }
        }
        if (!pin) {
            if (auto fijo = pin_fijo(nombre)) pin = std::string(*fijo);
        }
        mitad.binarios_por_bajar.push_back(
            {.nombre = nombre, .huella = std::move(*nueva), .pin = std::move(pin)});
    }
    return mitad;
}

}  // namespace vk
