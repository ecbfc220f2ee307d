// The program's log: standard error, one write per line.
#pragma once

#include "base/bitacora.hpp"

namespace vk {

// Standard error; a missing or closed stream drops the line silently.
const Bitacora& bitacora_stderr();

}  // namespace vk
