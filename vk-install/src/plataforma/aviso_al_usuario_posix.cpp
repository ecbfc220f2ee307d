/*
 * Reads the user's language from the locale variables, checked in order. Shows no message box
 * here, since errors have already gone to standard error.
 */
#include "plataforma/aviso_al_usuario.hpp"

#include <cctype>

#include "plataforma/entorno.hpp"

namespace vk {

std::string idioma_del_sistema() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto valor = leer_variable(variable);
        if (!valor || valor->size() < 2) continue;
        const auto letra = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
        if (!letra((*valor)[0]) || !letra((*valor)[1])) continue;  // "C", "POSIX"
        // A third letter means the language part is longer than two letters, so "eng" is skipped,
        // while "es_ES.UTF-8" gives "es".
        if (valor->size() > 2 && letra((*valor)[2])) continue;
        return {static_cast<char>(std::tolower(static_cast<unsigned char>((*valor)[0]))),
                static_cast<char>(std::tolower(static_cast<unsigned char>((*valor)[1])))};
    }
    return "";
}

void mostrar_error_al_usuario(std::string_view, std::string_view) {}

}  // namespace vk
