/*
 * Writes an installed folder into the system's list of installed programs and removes it again.
 * anotar_en_programas reads the folder's record and copies an installer program into the data
 * folder through copiar_instalador. It picks an icon, sums the size with kib_instalados and writes
 * an entry keyed by clave_de_instalacion. quitar_de_programas removes by that same key, so both
 * depend on absoluta normalising the folder the same way. Where hay_lista_de_programas reports no
 * list, the install call returns success without copying or writing.
 */
#include "comandos/programas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "base/blake3.hpp"
#include "bloques/copia_local.hpp"
#include "lib/configuracion.hpp"
#include "lib/registro.hpp"
#include "plataforma/disco.hpp"
#include "plataforma/modulo.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/programas_instalados.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEditor = "Vorn & Kethe";
constexpr std::string_view kIcono = "VornAndKethe.ico";

// The console twin of the window program, for the command line.
constexpr std::string_view kProgramaDeConsola = "vk-installer-consola.exe";

// Where the copy lives and which program it is. de_ventana chooses the uninstall argument placed
// in the entry's command line.
struct Copia {
    fs::path ruta;
    bool de_ventana = true;  // the window program, not its console twin
};

// Lower-cases each byte of the file name with std::tolower before comparing, so
// "VK-Installer-Consola.EXE" matches. The argument must already be lower case.
bool mismo_nombre(const fs::path& ruta, std::string_view nombre) {
    std::string texto = texto_de_ruta(ruta.filename());
    std::ranges::transform(texto, texto.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return texto == nombre;
}

// The window program, copied into the data folder; the copy. The console twin stands in for
// it only when it is alone.
Resultado<Copia> copiar_instalador() {
    auto programa = ruta_del_programa();
    if (!programa) return fallo(programa.error().con_contexto("buscar el instalador"));
    Copia copia{.ruta = carpeta_datos_instalador() / ruta_desde_texto(kProgramaDeVentana)};
    fs::path original = *programa;
    // Run as the console twin, the window program beside it is preferred. Only when it is absent
    // is the console twin itself copied, under its own name.
    if (mismo_nombre(original, kProgramaDeConsola)) {
        original = programa->parent_path() / ruta_desde_texto(kProgramaDeVentana);
        if (!existe(original)) {
            original = *programa;
            copia = {.ruta = carpeta_datos_instalador() / ruta_desde_texto(kProgramaDeConsola),
                     .de_ventana = false};
        }
    }
    std::error_code ec;
    // With an error code, equivalent yields false when the copy does not exist yet, and the copy
    // goes ahead.
    if (fs::equivalent(original, copia.ruta, ec)) return copia;  // running from the copy
    const fs::path carpeta = copia.ruta.parent_path();
    fs::create_directories(carpeta, ec);
    if (ec) return fallo(error_del_sistema(ec).con_contexto("crear " + texto_de_ruta(carpeta)));
    // overwrite_existing replaces an older copy left by an earlier install.
    fs::copy_file(original, copia.ruta, fs::copy_options::overwrite_existing, ec);
    if (ec) return fallo(error_del_sistema(ec).con_contexto("copiar el instalador"));
    return copia;
}

// `carpeta` as the system's list shows it: absolute, with the system's separators, no final
// one.
fs::path absoluta(const fs::path& carpeta) {
    std::error_code ec;
    fs::path ruta = fs::absolute(carpeta, ec).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so "C:\Games\VK\" becomes
    // "C:\Games\VK". A bare root such as "C:\" has no relative path and stays as it is.
    if (!ruta.has_filename() && ruta.has_relative_path()) ruta = ruta.parent_path();
    return ruta;
}

// What the install holds on disk: its blocks and its recorded binaries, in KiB.
std::uint64_t kib_instalados(const fs::path& carpeta, const Marcador& marcador) {
    std::uint64_t bytes = 0;
    if (auto m = leer_manifest_local(carpeta)) {
        for (const BlockRef& b : m->blocks)
            bytes += b.size;
    }
    for (const auto& [nombre, huella] : marcador.binarios)
        bytes += huella.tam;
    // Rounds up: 1 byte or 1024 bytes give 1 KiB, and 1025 give 2. Without a local manifest only
    // the recorded binaries count.
    return (bytes + 1023) / 1024;
}

}  // namespace

std::string clave_de_instalacion(const fs::path& carpeta) {
    std::string texto = texto_de_ruta(absoluta(carpeta));
    std::ranges::transform(texto, texto.begin(), [](unsigned char c) {
        // Only ASCII bytes are lower-cased; bytes from 0x80 up pass unchanged. Two spellings of a
        // folder therefore share a key only when they differ in ASCII letter case.
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    // 16 hex digits keep the first 64 bits of the hash.
    return fmt::format("VornKethe-{}", blake3_hex(texto).substr(0, 16));
}

Resultado<void> anotar_en_programas(const fs::path& instalada) {
    // No list on this system counts as success, with nothing written.
    if (!hay_lista_de_programas()) return {};
    const fs::path carpeta = absoluta(instalada);
    const std::optional<Marcador> marcador = leer_registro(carpeta);
    // The record is required because its version and binary sizes fill the entry.
    if (!marcador) return fallo("no hay una instalación en {}", texto_de_ruta(carpeta));
    auto copia = copiar_instalador();
    if (!copia) return fallo(copia.error());
    const fs::path icono = existe(carpeta / ruta_desde_texto(kIcono))
                               ? carpeta / ruta_desde_texto(kIcono)
                               : carpeta / ruta_desde_texto(kArchivoHub);
    // The window copy takes kOpcionDesinstalar and the console copy the command word desinstala.
    const std::array<std::string, 2> argumentos = {
        std::string(copia->de_ventana ? kOpcionDesinstalar : "desinstala"),
        texto_de_ruta(carpeta)};
    return anotar_programa(clave_de_instalacion(carpeta),
                           ProgramaInstalado{.nombre = std::string(kNombreCarpeta),
                                             .version = std::to_string(marcador->version),
                                             .editor = std::string(kEditor),
                                             .carpeta = carpeta,
                                             .icono = icono,
                                             .kib = kib_instalados(carpeta, *marcador),
                                             .orden_desinstalar = linea_de_ordenes_windows(
                                                 texto_de_ruta(copia->ruta), argumentos)});
}

Resultado<void> quitar_de_programas(const fs::path& carpeta) {
    // Goes through the same key as anotar_en_programas, so a differently typed path to the same
    // folder reaches the same entry.
    return quitar_programa(clave_de_instalacion(carpeta));
}

}  // namespace vk
