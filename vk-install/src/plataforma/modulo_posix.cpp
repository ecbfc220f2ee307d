#include <dlfcn.h>

#include <system_error>

#include "plataforma/modulo.hpp"

namespace vk {

Resultado<std::filesystem::path> ruta_del_programa() {
    std::error_code ec;
    std::filesystem::path programa = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fallo(error_del_sistema(ec).con_contexto("/proc/self/exe"));
    return programa;
}

Resultado<std::filesystem::path> carpeta_del_programa() {
    auto programa = ruta_del_programa();
    if (!programa) return programa;
    return programa->parent_path();
}

Resultado<void*> funcion_de_modulo(const std::filesystem::path& ruta, const char* nombre) {
    // RTLD_NOW: a symbol the module needs and cannot find fails here, not in the middle of a run.
    void* modulo = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (modulo == nullptr) return fallo("{}", ::dlerror());
    ::dlerror();
    void* funcion = ::dlsym(modulo, nombre);
    if (funcion == nullptr) {
        const char* texto = ::dlerror();
        return fallo("{}: {}", ruta.string(), texto != nullptr ? texto : nombre);
    }
    return funcion;
}

}  // namespace vk
