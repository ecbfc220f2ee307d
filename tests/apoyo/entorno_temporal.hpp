// Test helpers: a temporary folder removed at the end of the test, and environment
// variables set or unset for the duration of a scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::prueba {

class CarpetaTemporal {
  public:
    CarpetaTemporal();
    ~CarpetaTemporal();
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

    const std::filesystem::path& ruta() const { return ruta_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return ruta_ / p; }

  private:
    std::filesystem::path ruta_;
};

// Sets (or, with nullopt, unsets) variables and restores their earlier values on exit.
class VariablesDePrueba {
  public:
    VariablesDePrueba() = default;
    ~VariablesDePrueba();
    VariablesDePrueba(const VariablesDePrueba&) = delete;
    VariablesDePrueba& operator=(const VariablesDePrueba&) = delete;

    VariablesDePrueba& fijar(const std::string& nombre, std::optional<std::string> valor);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previas_;
};

// Writes `contenido` to `ruta`, creating parent folders.
void escribir_archivo(const std::filesystem::path& ruta, std::string_view contenido);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> leer_archivo(const std::filesystem::path& ruta);

// A shell script at `ruta` that runs `cuerpo`, executable by its owner.
void escribir_guion(const std::filesystem::path& ruta, std::string_view cuerpo);
// The value for PATH that searches `carpeta` before the current PATH.
std::string con_delante(const std::filesystem::path& carpeta);
// The file once a process started by the test has written it (renamed into place), or nullopt
// after about five seconds.
std::optional<std::string> esperar_archivo(const std::filesystem::path& ruta);

}  // namespace vk::prueba
