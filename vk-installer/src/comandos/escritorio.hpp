// The desktop operations: the quick commands that measure free space, start the game's
// launcher and open a folder, and the three steps that `instala` takes once the game is in
// place (record the language, remember the client, create the desktop shortcut). None of them
// touches the network; the commands never fail, they answer with a neutral value instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// The reply of `espacio`: "libre" (bytes available to the current user) then "hay_dato"
// (whether "libre" is a measurement). Without a measurement it is 0 and false.
struct EspacioLibre {
    std::uint64_t libre = 0;
    bool hay_dato = false;

    bool operator==(const EspacioLibre&) const = default;
};

// Free space for an install into `dir` (UTF-8): measured on the nearest folder, from `dir`
// up through its parents, that exists. No data when none does (a relative path that runs
// out of parents, a drive that does not exist) or when the volume cannot be measured.
EspacioLibre espacio(std::string_view dir);

// Starts `dir`/hub.exe with no arguments and `dir` as its working folder, without waiting.
// False when hub.exe cannot be looked up or the process could not be created.
bool lanza_hub(std::string_view dir);

// Shows `dir` in the system's file manager, without waiting. Failures are ignored.
void abre_carpeta(std::string_view dir);

// The whole text of "idioma.json" for the language code `codigo`:
// "{\n  \"idioma\": \"<code>\"\n}\n", with the code written as a JSON string (escaped, so a
// code holding a quote or a line break still gives a valid file with that one member).
std::string contenido_idioma(std::string_view codigo);

// Writes "idioma.json" into the install folder `dir`, creating or truncating it in place.
// Any failure (a folder that does not exist, say) is ignored: the game keeps its default.
void registrar_idioma(const std::filesystem::path& dir, std::string_view codigo);

// Sets "cliente" in "install.json" in the installer data folder to `cliente`, the client
// kind's canonical text ("hd" or "d12"), keeping every other member of a file that holds a
// JSON object (anything else starts from an empty object). Creates the folder with its
// parents; fails with "crear {folder}" or "escribir {file}" over the system's error.
Resultado<void> recordar_cliente(std::string_view cliente);

// Sets "limite_descarga" (bytes per second, 0: none) in the same file, the same way and with
// the same failures.
Resultado<void> recordar_limite(std::uint64_t bytes_por_segundo);

// The limit remembered there; nullopt when there is none or it is not an unsigned number.
std::optional<std::uint64_t> limite_recordado();

// Creates the desktop shortcut to `dir`/hub.exe with `dir` as its working folder, in the
// desktop folder of USERPROFILE. Fails with "el destino del acceso directo no existe: {target}"
// when hub.exe cannot be looked up, with "USERPROFILE no está definido", or with the failures
// of escribir_acceso_directo (plataforma/acceso_directo.hpp), which name the shortcut's path.
Resultado<void> crear_acceso_directo(const std::filesystem::path& dir);

}  // namespace vk
