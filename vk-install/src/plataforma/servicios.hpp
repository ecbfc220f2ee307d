// What the core needs from the outside world beyond the network: time and sleeping, the sink
// of diagnostic lines, the file operations whose failures tests stage (a file in use), and
// the hold the player puts on an install's downloads (a speed limit, a pause).
// Passed explicitly down the call chain (configuration -> plan -> pipeline) so tests can
// check schedules, log lines and the in-use path without waiting, capturing stderr or
// holding files open.
#pragma once

#include "base/freno.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/bitacora_stderr.hpp"
#include "plataforma/reloj.hpp"

namespace vk {

struct Servicios {
    const Reloj& reloj;
    const Bitacora& bitacora;
    const Archivos& archivos = archivos_del_sistema();
    // Shared by every download of one install (origen/descarga.hpp); none: full speed and no
    // pause.
    Freno* freno = nullptr;
};

inline Servicios servicios_del_sistema() {
    return {reloj_del_sistema(), bitacora_stderr(), archivos_del_sistema()};
}

}  // namespace vk
