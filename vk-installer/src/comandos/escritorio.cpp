#include "comandos/escritorio.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_escritura.hpp"
#include "base/json_estricto.hpp"
#include "lib/configuracion.hpp"
#include "plataforma/acceso_directo.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas.hpp"
#include "plataforma/disco.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

// A real "install.json" holds one short member; a larger file is junk.
constexpr std::uint64_t kTopeMemoria = 64u << 10;

// The members of "install.json" worth keeping: those of a JSON object that the strict reader
// takes (no repeated key, no byte-order mark, a bounded nesting), else none.
nlohmann::json memoria_previa(const std::filesystem::path& archivo) {
    auto texto = leer_archivo_entero(archivo, kTopeMemoria);
    if (!texto) return nlohmann::json::object();
    auto valor = leer_json_libre(*texto);
    if (!valor || !valor->is_object()) return nlohmann::json::object();
    return std::move(*valor);
}

// Sets `clave` to `valor` in "install.json", keeping the other members.
Resultado<void> recordar(const char* clave, nlohmann::json valor) {
    const std::filesystem::path carpeta = carpeta_datos_instalador();
    const std::filesystem::path archivo = carpeta / ruta_desde_texto(kArchivoMemoriaCliente);
    nlohmann::json memoria = memoria_previa(archivo);
    memoria[clave] = std::move(valor);

    if (auto r = crear_carpetas(carpeta); !r) {
        return fallo(std::move(r.error()).con_contexto("crear " + texto_de_ruta(carpeta)));
    }
    auto escrito = escribir_archivo_entero(archivo, json_indentado(memoria));
    if (!escrito) return fallo(escrito.error().con_contexto("escribir " + texto_de_ruta(archivo)));
    return {};
}

}  // namespace

EspacioLibre espacio(std::string_view dir) {
    auto libre = espacio_para(ruta_desde_texto(dir));
    if (!libre) return {};
    return {*libre, true};
}

bool lanza_hub(std::string_view dir) {
    const std::filesystem::path carpeta = ruta_desde_texto(dir);
    const std::filesystem::path hub = carpeta / ruta_desde_texto(kArchivoHub);
    if (!existe(hub)) return false;
    // An absolute path, so the hub is never looked up in the search path nor resolved again
    // from inside its working folder.
    std::error_code ec;
    const std::filesystem::path programa = std::filesystem::absolute(hub, ec);
    if (ec) return false;
    return lanzar_desacoplado(programa, {}, carpeta).has_value();
}

void abre_carpeta(std::string_view dir) {
    // An absolute path leaves the opener nothing to read as an option or a web address.
    std::error_code ec;
    const std::filesystem::path carpeta = std::filesystem::absolute(ruta_desde_texto(dir), ec);
    if (ec) return;
    // Nothing to report: the command answers null whatever happens.
    (void)abrir_carpeta(carpeta);
}

std::string contenido_idioma(std::string_view codigo) {
    const std::string cadena = nlohmann::json(std::string(codigo))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\n  \"idioma\": " + cadena + "\n}\n";
}

void registrar_idioma(const std::filesystem::path& dir, std::string_view codigo) {
    // Ignored by design: without the file the game uses its own default language.
    (void)escribir_archivo_entero(dir / ruta_desde_texto(kArchivoIdioma), contenido_idioma(codigo));
}

Resultado<void> recordar_cliente(std::string_view cliente) {
    return recordar("cliente", std::string(cliente));
}

Resultado<void> recordar_limite(std::uint64_t bytes_por_segundo) {
    return recordar("limite_descarga", bytes_por_segundo);
}

std::optional<std::uint64_t> limite_recordado() {
    const nlohmann::json memoria =
        memoria_previa(carpeta_datos_instalador() / ruta_desde_texto(kArchivoMemoriaCliente));
    const auto valor = memoria.find("limite_descarga");
    if (valor == memoria.end() || !valor->is_number_unsigned()) return std::nullopt;
    return valor->get<std::uint64_t>();
}

Resultado<void> crear_acceso_directo(const std::filesystem::path& dir) {
    const std::filesystem::path destino = dir / ruta_desde_texto(kArchivoHub);
    if (!existe(destino)) {
        return fallo("el destino del acceso directo no existe: {}", texto_de_ruta(destino));
    }
    auto escritorio = carpeta_escritorio();
    if (!escritorio) return fallo(escritorio.error());
    const std::filesystem::path atajo = *escritorio / ruta_desde_texto(nombre_acceso_directo());
    return escribir_acceso_directo(atajo, destino, dir);
}

}  // namespace vk
