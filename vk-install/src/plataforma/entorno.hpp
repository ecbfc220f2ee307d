// The process environment, the program's only source of configuration. Values are read at
// the moment of use; nothing here caches.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

enum class FaltaVariable { ausente, no_unicode };

// The variable's value when it is present and valid Unicode (UTF-8 on this platform).
std::expected<std::string, FaltaVariable> leer_variable(const char* nombre);

// Sets the variable in this process's environment.
Resultado<void> fijar_variable(const char* nombre, std::string_view valor);

// Removes the variable from this process's environment (nothing to do when it is absent).
Resultado<void> quitar_variable(const char* nombre);

}  // namespace vk
