// What the core needs from the outside world beyond the network: time and sleeping, and the
// sink of diagnostic lines. Passed explicitly down the call chain (configuration -> plan ->
// pipeline) so tests can check schedules and log lines without waiting or capturing stderr.
#pragma once

#include "lib/bitacora.hpp"
#include "plataforma/reloj.hpp"

namespace vk {

struct Servicios {
    const Reloj& reloj;
    const Bitacora& bitacora;
};

inline Servicios servicios_del_sistema() { return {reloj_del_sistema(), bitacora_stderr()}; }

}  // namespace vk
