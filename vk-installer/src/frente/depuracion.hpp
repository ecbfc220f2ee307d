// The fronts' debug log (requests answered by a fallback, the page's first frame): standard
// error while VK_DEPURAR is set to a non-blank value, read at each line; otherwise nothing.
#pragma once

#include "base/bitacora.hpp"

namespace vk {

const Bitacora& bitacora_de_depuracion();

}  // namespace vk
