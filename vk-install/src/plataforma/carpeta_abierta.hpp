// A folder held open, so that many files in it are reached by name: the plan asks for the size
// of each block, up to hundreds of thousands of times per status query, and verify queries and
// then reads every file. The folder is looked up once, so each query or open resolves only the
// file's own name, not the whole path again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vk {

// What a query by name found: nothing there, a regular file of `tam` bytes, something else (a
// folder, a pipe, a device), or the system's `error` when it could not tell.
struct Metadatos {
    enum class Clase { falta, normal, otro, error };
    Clase clase = Clase::falta;
    std::uint64_t tam = 0;
    std::error_code error;

    static Metadatos de(Clase clase) { return {clase, 0, {}}; }
    static Metadatos normal(std::uint64_t tam) { return {Clase::normal, tam, {}}; }
    static Metadatos fallo(std::error_code error) { return {Clase::error, 0, error}; }
};

class CarpetaAbierta {
  public:
    // Opens `carpeta`. When it cannot be opened (missing, or readable by path only) each query
    // goes through the whole path instead, with the same answers.
    explicit CarpetaAbierta(const std::filesystem::path& carpeta);
    ~CarpetaAbierta();
    CarpetaAbierta(const CarpetaAbierta&) = delete;
    CarpetaAbierta& operator=(const CarpetaAbierta&) = delete;

    // The length of the regular file `nombre` (a bare file name; links followed), or nullopt
    // when it cannot be queried: missing, not a regular file, or any error. Reads no content.
    std::optional<std::uint64_t> tam(std::string_view nombre) const;

    // What is at `nombre` (a bare file name; links followed): `falta` also when the folder
    // itself is missing, `error` (invalid_argument) for a name that is empty or holds a
    // separator.
    Metadatos metadatos(std::string_view nombre) const;

    // The folder, as given; files in it open by name with `Fichero::abrir(carpeta, nombre)`.
    const std::filesystem::path& ruta() const { return carpeta_; }
    // The open folder's descriptor; -1 when queries go by whole path (always on Windows).
    int descriptor() const { return descriptor_; }

  private:
    std::filesystem::path carpeta_;
    int descriptor_ = -1;  // the open folder, where the system has such a thing
};

inline std::optional<std::uint64_t> CarpetaAbierta::tam(std::string_view nombre) const {
    const Metadatos m = metadatos(nombre);
    if (m.clase != Metadatos::Clase::normal) return std::nullopt;
    return m.tam;
}

}  // namespace vk
