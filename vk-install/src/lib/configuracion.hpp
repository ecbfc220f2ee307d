// Configuration and paths: the environment variables the program reads, the folders it uses,
// its fixed file names, and the files the game needs in order to play. Every value is read
// from the environment at the moment of the call; nothing is cached, so a change in the
// process environment is seen by the next call. None of these operations fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk {

// Environment variables.
inline constexpr const char* kVarDestino = "VK_INSTALL_DIR";
inline constexpr const char* kVarTopeBloques = "VK_MAX_BLOCKS";
inline constexpr const char* kVarAppData = "APPDATA";
inline constexpr const char* kVarPerfil = "USERPROFILE";
inline constexpr const char* kVarLimiteDescarga = "VK_LIMITE_DESCARGA";

// Fixed names.
inline constexpr std::string_view kArchivoRegistro = ".vk_install.json";       // install folder
// The record an update's commit is about to write (lib/registro.hpp).
inline constexpr std::string_view kArchivoRegistroPendiente = ".vk_install.pendiente.json";
inline constexpr std::string_view kArchivoIdioma = "idioma.json";              // install folder
inline constexpr std::string_view kArchivoHub = "hub.exe";                     // install folder
inline constexpr std::string_view kArchivoMemoriaCliente = "install.json";     // data folder
inline constexpr std::string_view kCarpetaEscritorio = "Desktop";              // in the profile
inline constexpr std::string_view kNombreCarpeta = "Vorn & Kethe";             // data folder name
inline constexpr std::string_view kDestinoPorDefecto = "C:\\Vorn & Kethe";

// APPDATA joined with "Vorn & Kethe" when APPDATA is present and valid Unicode (even
// blank); otherwise "./Vorn & Kethe", relative to the current folder.
std::filesystem::path carpeta_datos_instalador();

// The desktop as the system knows it (on Windows the Desktop known folder, wherever it was
// moved); where the system does not say, USERPROFILE joined with "Desktop". Fails with
// "USERPROFILE no está definido", with the variable's problem as cause, when it comes to
// USERPROFILE and that is absent or not valid Unicode.
Resultado<std::filesystem::path> carpeta_escritorio();

// The proposed install folder: VK_INSTALL_DIR exactly as given (untrimmed) when it is
// present, valid Unicode and not blank after trimming Unicode white space; otherwise
// "C:\Vorn & Kethe".
std::string destino_propuesto();

// The cap on blocks downloaded in one run, from VK_MAX_BLOCKS; nullopt means no cap.
std::optional<std::uint64_t> tope_de_bloques();

// The VK_MAX_BLOCKS grammar: ASCII digits, optionally after a single "+", at most
// 18446744073709551615, nothing else (no blanks, no "-"). Leading zeros are allowed and 0 is
// a valid cap. Anything else is nullopt.
std::optional<std::uint64_t> leer_tope(std::string_view valor);

// The download speed limit from VK_LIMITE_DESCARGA, in bytes per second (0: none); nullopt
// when the variable is absent or does not follow `leer_limite`'s grammar.
std::optional<std::uint64_t> limite_de_entorno();

// A speed limit as the player writes it: ASCII digits, optionally followed by one of K, M or
// G (either case; 1024, 1024² and 1024³ bytes per second), nothing else. "0" and the empty
// text mean no limit. Values that do not fit 64 bits are nullopt, as is anything else.
std::optional<std::uint64_t> leer_limite(std::string_view valor);

// Cuts `lista` to its first N entries when the cap N is set and the list holds N or more.
template <class T>
void aplicar_tope(std::vector<T>& lista, std::optional<std::uint64_t> tope) {
    if (tope && *tope <= lista.size()) {
        lista.erase(lista.begin() + static_cast<std::ptrdiff_t>(*tope), lista.end());
    }
}

// True when the bare file name is one of the files the game needs to play (exact,
// case-sensitive; a name with a folder part is not one of them).
bool necesario_para_jugar(std::string_view nombre);

// The eight files the game needs to play.
std::span<const std::string_view> archivos_para_jugar();

// The names of `nombres` that are needed to play, in their order.
std::vector<std::string> necesarios_para_jugar(const std::vector<std::string>& nombres);

}  // namespace vk
