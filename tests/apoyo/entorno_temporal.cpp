#include "apoyo/entorno_temporal.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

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

void escribir_guion(const std::filesystem::path& ruta, std::string_view cuerpo) {
    escribir_archivo(ruta, "#!/bin/sh\n" + std::string(cuerpo));
    std::filesystem::permissions(ruta, std::filesystem::perms::owner_all);
}

std::string con_delante(const std::filesystem::path& carpeta) {
    const char* path = std::getenv("PATH");
    return carpeta.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::optional<std::string> esperar_archivo(const std::filesystem::path& ruta) {
    for (int i = 0; i < 250; ++i) {
        if (auto texto = leer_archivo(ruta)) return texto;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace vk::prueba
