// What the player's window shows when it cannot show its page: a message of the system in the
// player's language. A program started by a double click has no console to print to.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// The language of the user's interface as a two-letter code ("es", "en", "tr", "de"...), lower
// case; "" when the system cannot say. Windows: the user's display language; POSIX: LC_ALL,
// LC_MESSAGES, then LANG.
std::string idioma_del_sistema();

// Shows `texto` under `titulo` in the system's message box with an error icon, in front of
// other windows, and waits until the player closes it. POSIX: nothing (the text has gone to
// the standard error stream already).
void mostrar_error_al_usuario(std::string_view titulo, std::string_view texto);

}  // namespace vk
