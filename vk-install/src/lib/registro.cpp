/*
 * Reads, writes and serializes the install record and its pending twin, both kept as JSON files in
 * the install folder. Reading goes through the strict JSON schemas declared here, and any failure
 * to read or parse is reported as "no record". Writing always goes through serializar_registro, so
 * the file holds exactly the bytes that function returns. Both files share the same readers and
 * writers and differ only in the file name joined to the folder. The fingerprint helpers work on
 * the in-memory map and touch no file.
 */
#include "lib/registro.hpp"

#include <nlohmann/json.hpp>

#include "base/json_escritura.hpp"
#include "base/json_estricto.hpp"
#include "lib/configuracion.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/rutas.hpp"

namespace vk {

template <>
struct EsquemaJson<Huella> {
    // "tam" must be present and "etag" may be left out, which reads as an empty tag. This member
    // order matches the positional array form the tests accept: [5, "e"] reads as tam 5, etag "e".
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Huella::tam>("tam"),
        miembro_opcional<&Huella::etag>("etag"),
    };
};

template <>
struct EsquemaJson<Marcador> {
    // Only "version" is required, so a record with no "binarios" member reads with an empty map,
    // and one with no manifest members reads with them unset and "ligado" false.
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Marcador::version>("version"),
        miembro_opcional<&Marcador::binarios>("binarios"),
        miembro_opcional<&Marcador::manifest>("manifest"),
        miembro_opcional<&Marcador::prefijo>("prefijo"),
        miembro_opcional<&Marcador::ligado>("ligado"),
        miembro_opcional<&Marcador::version_binarios>("version_binarios"),
        miembro_opcional<&Marcador::manifiesto_binarios>("manifiesto_binarios"),
    };
};

namespace {

std::filesystem::path ruta_registro(const std::filesystem::path& carpeta) {
    // The file name goes through ruta_desde_texto, as the folder did, so both parts of the path
    // are built from text in the same way.
    return carpeta / ruta_desde_texto(kArchivoRegistro);
}

std::filesystem::path ruta_pendiente(const std::filesystem::path& carpeta) {
    return carpeta / ruta_desde_texto(kArchivoRegistroPendiente);
}

std::optional<Marcador> leer_de(const std::filesystem::path& ruta) {
    // Every problem reading the record means the same thing: the folder has no record.
    auto texto = leer_archivo_entero(ruta, kTopeRegistro);
    // The read is capped at kTopeRegistro (4u << 20, that is 4194304 bytes), so an oversized file
    // counts as no record rather than being loaded whole.
    if (!texto) return std::nullopt;
    auto marcador = leer_json<Marcador>(*texto);
    if (!marcador) return std::nullopt;
    return std::move(*marcador);
}

Resultado<void> escribir_en(const Marcador& marcador, const std::filesystem::path& ruta) {
    const std::string bytes = serializar_registro(marcador);
    // Serializing first means the written bytes are exactly the ones serializar_registro defines,
    // and a failed write reports "escribir <path>" with the system error kept underneath it.
    if (auto r = escribir_archivo_entero(ruta, bytes); !r) {
        return fallo(r.error().con_contexto("escribir " + texto_de_ruta(ruta)));
    }
    return {};
}

}  // namespace

std::optional<Marcador> leer_registro(const std::filesystem::path& carpeta) {
    return leer_de(ruta_registro(carpeta));
}

std::optional<Marcador> leer_registro_pendiente(const std::filesystem::path& carpeta) {
    return leer_de(ruta_pendiente(carpeta));
}

Resultado<void> escribir_registro_pendiente(const Marcador& marcador,
                                            const std::filesystem::path& carpeta) {
    return escribir_en(marcador, ruta_pendiente(carpeta));
}

void borrar_registro_pendiente(const std::filesystem::path& carpeta) {
    // Left behind, it only vouches for binaries whose recorded fingerprint then already
    // matches the depot's, which no plan downloads.
    (void)archivos_del_sistema().borrar(ruta_pendiente(carpeta));
}

void insertar_huella(Marcador& marcador, std::string nombre, Huella huella) {
    // insert_or_assign replaces an existing entry, so a name is never held twice; the key is
    // byte-exact, so "hub.exe" and "HUB.EXE" are two separate entries.
    marcador.binarios.insert_or_assign(std::move(nombre), std::move(huella));
}

const Huella* buscar_huella(const Marcador& marcador, const std::string& nombre) {
    auto it = marcador.binarios.find(nombre);
    // The pointer addresses the node inside the std::map, so inserting other names leaves it
    // valid; it is invalidated only when this entry is erased or the Marcador is destroyed.
    return it == marcador.binarios.end() ? nullptr : &it->second;
}

std::string serializar_registro(const Marcador& marcador) {
    // ordered_json keeps members in insertion order, which is what fixes "version" before
    // "binarios" in the output; entries come from the std::map in byte-wise key order, so "Vorn &
    // Kethe.exe" sorts before "hub.exe".
    nlohmann::ordered_json binarios = nlohmann::ordered_json::object();
    for (const auto& [nombre, huella] : marcador.binarios) {
        nlohmann::ordered_json entrada = nlohmann::ordered_json::object();
        entrada["tam"] = huella.tam;
        // An empty tag is left out rather than written as "", and reads back as empty, so writing
        // and then reading returns the same Huella.
        if (!huella.etag.empty()) entrada["etag"] = huella.etag;
        binarios.emplace(nombre, std::move(entrada));
    }
    nlohmann::ordered_json raiz = nlohmann::ordered_json::object();
    raiz["version"] = marcador.version;
    raiz["binarios"] = std::move(binarios);
    if (marcador.manifest) raiz["manifest"] = *marcador.manifest;
    if (marcador.prefijo) raiz["prefijo"] = *marcador.prefijo;
    // False is the default on reading, so writing only true is enough to round-trip the flag.
    if (marcador.ligado) raiz["ligado"] = true;
    if (marcador.version_binarios) raiz["version_binarios"] = *marcador.version_binarios;
    if (marcador.manifiesto_binarios) raiz["manifiesto_binarios"] = *marcador.manifiesto_binarios;
    return json_indentado(raiz);
}

Resultado<void> escribir_registro(const Marcador& marcador, const std::filesystem::path& carpeta) {
    return escribir_en(marcador, ruta_registro(carpeta));
}

}  // namespace vk
