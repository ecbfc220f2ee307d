/*
 * Applies the manifest's path rules: validar_ruta checks one path, in the order empty, leading
 * separator, drive letter, then any ".." segment, and validar_rutas_manifest stops at the first
 * failing file and adds the "manifest inseguro" context to its message.
 */
#include "bloques/rutas_manifest.hpp"

#include <string_view>

#include "base/citar.hpp"

namespace vk {
namespace {

bool es_letra_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits on both "/" and "\" and compares each whole segment, so "a/../b" matches while "a/..b"
// and "...x" do not.
bool tiene_segmento_punto_punto(std::string_view ruta) {
    size_t inicio = 0;
    while (true) {
        const size_t fin = ruta.find_first_of("/\\", inicio);
        // When no separator is left, fin is npos and the substring runs to the end, which covers
        // the last segment.
        if (ruta.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio) == "..") {
            return true;
        }
        if (fin == std::string_view::npos) return false;
        inicio = fin + 1;
    }
}

Resultado<void> validar_ruta(std::string_view ruta) {
    if (ruta.empty()) return fallo("ruta vacía en el manifest");
    // Checked before "..", so "/../x" is reported as absolute.
    if (ruta[0] == '/' || ruta[0] == '\\') {
        return fallo("ruta absoluta/UNC no permitida en el manifest: {}", citar(ruta));
    }
    // The size test guards ruta[1]; only an ASCII letter before ":" counts, so "1:x" and ":x"
    // pass.
    if (ruta.size() > 1 && ruta[1] == ':' && es_letra_ascii(ruta[0])) {
        return fallo("ruta con letra de unidad no permitida en el manifest: {}", citar(ruta));
    }
    if (tiene_segmento_punto_punto(ruta)) {
        return fallo("componente '..' no permitido en el manifest: {}", citar(ruta));
    }
    return {};
}

}  // namespace

Resultado<void> validar_rutas_manifest(const std::vector<FileEntry>& files) {
    for (const FileEntry& f : files) {
        if (auto r = validar_ruta(f.path); !r) {
            return fallo(std::move(r.error()).con_contexto("manifest inseguro"));
        }
    }
    return {};
}

}  // namespace vk
