#include "apoyo/entorno_temporal.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vk::prueba {

CarpetaTemporal::CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "vk-prueba-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ruta_ = plantilla;
}

CarpetaTemporal::~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
}

VariablesDePrueba::~VariablesDePrueba() {
    for (auto it = previas_.rbegin(); it != previas_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

VariablesDePrueba& VariablesDePrueba::fijar(const std::string& nombre,
                                            std::optional<std::string> valor) {
    const char* previo = std::getenv(nombre.c_str());
    previas_.emplace_back(nombre, previo ? std::optional<std::string>(previo) : std::nullopt);
    if (valor) {
        ::setenv(nombre.c_str(), valor->c_str(), 1);
    } else {
        ::unsetenv(nombre.c_str());
    }
    return *this;
}

void escribir_archivo(const std::filesystem::path& ruta, std::string_view contenido) {
    if (ruta.has_parent_path()) std::filesystem::create_directories(ruta.parent_path());
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
    if (!f) throw std::runtime_error("escribir " + ruta.string());
}

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace vk::prueba
