// The program's standard streams and arguments, as the command line's contract needs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vk {

// Puts stdout and stderr in binary mode, so each "\n" the program writes is one byte (the C
// runtime of Windows would write "\r\n"), and lets a Windows console show UTF-8 text. Call it
// first thing in main.
void preparar_flujos_estandar();

enum class FlujoEstandar { salida, error };

// Writes `texto` to the standard stream with as few writes as the system takes (one, for a
// line of ordinary length), so that lines written from several threads never interleave. A
// missing or closed stream loses the text; the caller goes on.
void escribir_en_flujo(FlujoEstandar flujo, std::string_view texto);

// Whether this process has the standard stream at all. A program of Windows' window kind
// started from a console gets none: what it would print goes nowhere.
bool hay_flujo_estandar(FlujoEstandar flujo);

#ifdef _WIN32
// The arguments wmain receives (UTF-16), without the program's name, in UTF-8. Fails naming
// the first argument that holds an unpaired surrogate, which no UTF-8 text can carry.
Resultado<std::vector<std::string>> argumentos_utf8(int argc, const wchar_t* const* argv);
#endif

}  // namespace vk
