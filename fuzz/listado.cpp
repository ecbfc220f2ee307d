// A listing page as the depot sends it: the keys and the continuation token extracted, then
// the binaries half's name rules over the keys.
#include "origen/listado.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/claves_objeto.hpp"
#include "base/utf8.hpp"
#include "binarios/lista.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string cuerpo =
        vk::utf8_con_reemplazos(std::string_view(reinterpret_cast<const char*>(datos), n));
    std::vector<std::string> keys = vk::textos_de_etiqueta(cuerpo, "Key");
    (void)vk::textos_de_etiqueta(cuerpo, "NextContinuationToken");
    for (const std::string& k : keys) {
        if (k.size() > cuerpo.size()) std::abort();
    }
    const std::vector<std::string> nombres = vk::lista_de_binarios(keys, {"rasterlib.dll"});
    for (const std::string& nombre : nombres) {
        // Whatever was listed, a name to check is fetchable and is never a folder.
        if (!vk::key_segura(nombre) || nombre.ends_with('/')) std::abort();
        if (nombre.find('\\') != std::string::npos || nombre.find('\0') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
