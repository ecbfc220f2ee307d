// Which browser shows the installer's page in an app window when the native window cannot be
// used. On Windows, Edge where the system's App Paths say it is (machine-wide, then the
// user's), then the program of the default browser's open command for http when it is of the
// Chromium family (only those make app windows); elsewhere, Chromium or Chrome found in PATH.
// VK_NAVEGADOR, when set, names the only program to try. An elevated process (run as
// administrator) takes neither VK_NAVEGADOR nor anything from the user's registry, which any
// program of the user could have written: Edge from the machine's App Paths only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk {

// The program at the start of a command line as Windows stores it for a program or a URL
// handler: `"C:\Program Files\X\x.exe" --flag "%1"`, or unquoted, where the path ends at the
// first ".exe" (any case) followed by a blank or the end, else at the first blank.
// Blanks before the program are skipped. nullopt when there is no program (an empty line,
// an unclosed quote, empty quotes) or it holds a double quote.
std::optional<std::string> programa_de_orden(std::string_view orden);

// Whether `programa` (a path or a bare name) is a browser of the Chromium family, which
// takes --app: Edge, Chrome, Chromium, Brave, Vivaldi (by file name, any case, ".exe" or not).
bool es_de_la_familia_chromium(std::string_view programa);

// What the system says about browsers, each value as read (absent when not there).
struct DatosNavegador {
    std::optional<std::string> forzado = std::nullopt;       // VK_NAVEGADOR
    std::optional<std::string> edge_maquina = std::nullopt;  // App Paths\msedge.exe under HKLM
    std::optional<std::string> edge_usuario = std::nullopt;  // the same under HKCU
    // The open command of the default browser for http.
    std::optional<std::string> orden_predeterminada = std::nullopt;
};

// The programs to try, best first: the forced one alone when it is set and not blank;
// otherwise the Windows entries that hold a program (the default browser's only when it is of
// the Chromium family), then "chromium", "chromium-browser" and "google-chrome".
std::vector<std::string> candidatos_de_navegador(const DatosNavegador& datos);

// The first candidate that `resolver` turns into a program that can be run.
std::optional<std::filesystem::path> elegir_navegador(
    std::span<const std::string> candidatos,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& resolver);

// Reads the environment and the registry and chooses: a candidate with a folder part is
// taken when it is a regular file, a bare name when PATH holds it (POSIX only). Fails when
// no browser is found, naming the forced program when there is one, or the default browser
// when it was left out for not making app windows.
Resultado<std::filesystem::path> buscar_navegador();

}  // namespace vk
