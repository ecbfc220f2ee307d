#include "lib/registro.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "lib/configuracion.hpp"
#include "lib/json_escritura.hpp"
#include "lib/json_estricto.hpp"

namespace vk {

template <>
struct EsquemaJson<Huella> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Huella::tam>("tam"),
        miembro_opcional<&Huella::etag>("etag"),
    };
};

template <>
struct EsquemaJson<Marcador> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Marcador::version>("version"),
        miembro_opcional<&Marcador::binarios>("binarios"),
    };
};

namespace {

std::filesystem::path ruta_registro(const std::filesystem::path& carpeta) {
    return carpeta / ruta_desde_texto(kArchivoRegistro);
}

std::optional<std::string> leer_entero(const std::filesystem::path& ruta) {
    try {
        std::ifstream f(ruta, std::ios::binary);
        if (!f) return std::nullopt;
        // The stream buffer throws on a read error (a folder, an I/O error).
        std::string contenido{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        if (f.bad()) return std::nullopt;
        return contenido;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The system error behind a failed stream operation; errno is what the stream's last system
// call left, or EIO when the failure did not come from one.
Error error_de_flujo() {
    return error_del_sistema(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

}  // namespace

std::optional<Marcador> leer_registro(const std::filesystem::path& carpeta) {
    // Every problem reading the record means the same thing: the folder has no record.
    auto texto = leer_entero(ruta_registro(carpeta));
    if (!texto) return std::nullopt;
    auto marcador = leer_json<Marcador>(*texto);
    if (!marcador) return std::nullopt;
    return std::move(*marcador);
}

void insertar_huella(Marcador& marcador, std::string nombre, Huella huella) {
    marcador.binarios.insert_or_assign(std::move(nombre), std::move(huella));
}

const Huella* buscar_huella(const Marcador& marcador, const std::string& nombre) {
    auto it = marcador.binarios.find(nombre);
    return it == marcador.binarios.end() ? nullptr : &it->second;
}

std::string serializar_registro(const Marcador& marcador) {
    nlohmann::ordered_json binarios = nlohmann::ordered_json::object();
    for (const auto& [nombre, huella] : marcador.binarios) {
        nlohmann::ordered_json entrada = nlohmann::ordered_json::object();
        entrada["tam"] = huella.tam;
        if (!huella.etag.empty()) entrada["etag"] = huella.etag;
        binarios.emplace(nombre, std::move(entrada));
    }
    nlohmann::ordered_json raiz = nlohmann::ordered_json::object();
    raiz["version"] = marcador.version;
    raiz["binarios"] = std::move(binarios);
    return json_indentado(raiz);
}

Resultado<void> escribir_registro(const Marcador& marcador, const std::filesystem::path& carpeta) {
    const std::filesystem::path ruta = ruta_registro(carpeta);
    const std::string bytes = serializar_registro(marcador);
    auto fallar = [&] {
        return fallo(error_de_flujo().con_contexto("escribir " + texto_de_ruta(ruta)));
    };
    errno = 0;
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    if (!f) return fallar();
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) return fallar();
    return {};
}

}  // namespace vk
