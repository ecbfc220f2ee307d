// What the command line for people says, in the installer's three languages. The core's own
// messages (errors, notices) stay Spanish and are shown as they come.
#pragma once

#include <string_view>

namespace vk {

struct TextosTerminal {
    // Progress phases, as the page names them.
    std::string_view fase_manifest, fase_binaries, fase_blocks, fase_shortcut, fase_done,
        fase_verificar, fase_desinstalar;
    std::string_view quedan;  // "{}" is the time left
    // consulta
    std::string_view nuevo;       // {version} {bytes} {bloques} {binarios}
    std::string_view actualizar;  // {version} {bytes} {bloques} {binarios}
    std::string_view aldia;       // {version}
    std::string_view sin_hub;
    std::string_view consulta_fallida;  // {error}
    // instala
    std::string_view instalado;             // {dir}
    std::string_view instalado_sin_acceso;  // {dir}
    // verifica
    std::string_view todo_bien;                  // {bloques} {binarios} {bytes}
    std::string_view revisados;                  // {bloques} {binarios} {bytes}
    std::string_view danados;                    // {n}
    std::string_view falta, distinto, ilegible;  // ilegible: {detalle}
    std::string_view reparados;                  // {n} {bytes}
    std::string_view no_publicados;              // {names}
    // desinstala
    std::string_view desinstalado;     // {dir}
    std::string_view conservados;      // {n}, followed by one line per file kept
    std::string_view mas_conservados;  // {n}: the files kept beyond the list
    std::string_view carpeta_borrada;
    std::string_view atajo_quitado;
    // any command
    std::string_view error;  // {message}
    std::string_view aviso;  // {notice}
    std::string_view interrumpido;
};

// The texts of "es", "en" or "tr"; Spanish for anything else.
const TextosTerminal& textos_terminal(std::string_view idioma);

}  // namespace vk
