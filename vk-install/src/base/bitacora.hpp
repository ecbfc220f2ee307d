// Where diagnostic lines go (the retry policy's "[install] ..." lines). The program writes
// them to standard error (plataforma/bitacora_stderr.hpp); tests capture them.
#pragma once

#include <string_view>

namespace vk {

class Bitacora {
public:
    virtual ~Bitacora() = default;
    // Writes one line; `linea` has no line break, the sink adds it. Lines from concurrent
    // callers never interleave.
    virtual void escribir(std::string_view linea) const = 0;
};

}  // namespace vk
