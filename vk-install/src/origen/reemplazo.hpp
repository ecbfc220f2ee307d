// The last step of every download: the verified partial file takes the destination's place.
//
// The game and its launcher keep some of their files open, and Windows refuses to replace
// such a file. Then the file in use is moved aside to "{destination}.old" (a stale one from an
// earlier update is deleted first) and the new file is put in its place; the running program
// keeps its handle on the ".old" copy.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// "{nombre}: en uso y no se pudo apartar ({short form of causa}); cerra el juego y el
// launcher{34 blanks}e intenta de nuevo": what the player is told when a file of the game is
// held open by the running game or launcher.
Error error_en_uso(std::string_view nombre, const Error& causa);

// The path beside `ruta` whose file name is the old one with ".old" appended (hub.exe ->
// hub.exe.old): where a file in use is moved aside.
std::filesystem::path nombre_apartado(const std::filesystem::path& ruta);

// Renames `parcial` onto `destino`. `nombre` names the file in messages. Errors:
//   - a rename failure that does not mean "in use": the system's error, unchanged;
//   - in use and it cannot be moved aside, or the new file cannot be moved in after it was:
//     "{nombre}: en uso y no se pudo apartar ({system message}); cerra el juego y el
//     launcher{34 blanks}e intenta de nuevo". The destination then holds its old content
//     and the partial file stays where it was. When the destination itself could not be
//     moved the error is permanent (no retry helps while the game runs); when the new file
//     could not be moved in it is not (something held the new file a moment).
Resultado<void> reemplazar(std::string_view nombre, const std::filesystem::path& parcial,
                           const std::filesystem::path& destino, const Servicios& servicios);

}  // namespace vk
