// The command line of vk-publish: parses the arguments, runs one command, prints its summary
// and returns the exit status (0 done, 1 failed, 2 usage error).
#pragma once

#include <span>
#include <string_view>

#include "plataforma/reloj.hpp"

namespace vk::publicar {

int ejecutar(std::span<const std::string_view> args, const Reloj& reloj);

}  // namespace vk::publicar
