#include "apoyo/entorno_temporal.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "plataforma/entorno.hpp"

namespace vk::prueba {

CarpetaTemporal::CarpetaTemporal() {
    // A fresh name under the system's temporary folder; create_directory refuses one that
    // exists, so two tests (or two programs) never share a folder.
    std::random_device azar;
    const auto base = std::filesystem::temp_directory_path();
    for (int intento = 0; intento < 100; ++intento) {
        auto ruta = base / fmt::format("vk-prueba-{:08x}{:08x}", azar(), azar());
        std::error_code ec;
        if (std::filesystem::create_directory(ruta, ec)) {
            ruta_ = std::move(ruta);
            return;
        }
    }
    throw std::runtime_error("crear una carpeta temporal");
}

CarpetaTemporal::~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
}

// Through the program's own environment layer: on Windows it reads the process's UTF-16
// block, which the C runtime's setenv/getenv copy would not update.
VariablesDePrueba::~VariablesDePrueba() {
    for (auto it = previas_.rbegin(); it != previas_.rend(); ++it) {
        if (it->second) {
            (void)fijar_variable(it->first.c_str(), *it->second);
        } else {
            (void)quitar_variable(it->first.c_str());
        }
    }
}

VariablesDePrueba& VariablesDePrueba::fijar(const std::string& nombre,
                                            std::optional<std::string> valor) {
#ifdef _WIN32
    // Windows keeps the environment in UTF-16: every value there has a UTF-8 form.
    auto leido = leer_variable(nombre.c_str());
    std::optional<std::string> previo = leido ? std::optional<std::string>(*leido) : std::nullopt;
#else
    // The bytes as they are: a test may have set a value that is not UTF-8.
    const char* crudo = std::getenv(nombre.c_str());
    std::optional<std::string> previo = crudo ? std::optional<std::string>(crudo) : std::nullopt;
#endif
    previas_.emplace_back(nombre, std::move(previo));
    auto r = valor ? fijar_variable(nombre.c_str(), *valor) : quitar_variable(nombre.c_str());
    if (!r) throw std::runtime_error("fijar " + nombre);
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
