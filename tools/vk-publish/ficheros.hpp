// File work of the publisher: listing an input folder in a stable order, streaming files
// through BLAKE3, and putting outputs in place so that a reader of the depot never sees half a
// file (write into a private work folder inside the depot, then rename).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/blake3.hpp"
#include "base/error.hpp"
#include "plataforma/archivos.hpp"

namespace vk::publicar {

// Bytes moved at a time when streaming files; memory use does not grow with file sizes.
inline constexpr std::size_t kTrozo = 1 << 20;

// A file of an input folder: its path relative to the folder with "/" separators, where it
// is, and its size when listed.
struct Fuente {
    std::string ruta;
    std::filesystem::path origen;
    std::uint64_t tam = 0;
    bool enlace = false;  // a symbolic link, listed as such (Enlaces::anotar)
};

// What listing a folder does with a symbolic link: follow it to the file it names, or list
// the link itself (`Fuente::enlace`, size 0) without looking at where it points.
enum class Enlaces { seguir, anotar };

// Every file under `raiz`, sorted byte-wise by relative path. Symbolic links to files are
// followed or listed as links (`enlaces`). Fails, naming the entry, on anything else (links
// to folders when followed, devices, sockets), on names that are not UTF-8 and on folders
// that cannot be read.
Resultado<std::vector<Fuente>> listar_fuentes(const std::filesystem::path& raiz,
                                              Enlaces enlaces = Enlaces::seguir);

// Reads a file in pieces of kTrozo bytes.
class Lector {
  public:
    static Resultado<Lector> abrir(const std::filesystem::path& ruta);
    Lector(Lector&&) noexcept;
    Lector& operator=(Lector&&) = delete;
    ~Lector();

    // Moves to byte `posicion` of the file.
    Resultado<void> saltar(std::uint64_t posicion);
    // The next piece (empty at the end of the file), valid until the next call.
    Resultado<std::string_view> leer();

  private:
    explicit Lector(std::FILE* f);
    std::FILE* f_;
    std::unique_ptr<char[]> buf_;  // kTrozo bytes, never cleared: each piece overwrites it
};

// The BLAKE3 of a whole file, read in pieces.
Resultado<std::string> blake3_de_fichero(const std::filesystem::path& ruta);

// The whole content of a small file (a manifest, a signature); nullopt when it does not exist.
Resultado<std::optional<std::string>> leer_si_existe(const std::filesystem::path& ruta);

// A private folder inside the depot for files being written; removed with all it holds when
// the object goes away, whether the run succeeded or not.
class Taller {
  public:
    static Resultado<Taller> crear(const std::filesystem::path& deposito);
    Taller(Taller&&) noexcept;
    Taller& operator=(Taller&&) = delete;
    ~Taller();

    // A fresh path inside the work folder.
    std::filesystem::path temporal();

  private:
    explicit Taller(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
    std::filesystem::path ruta_;
    std::uint64_t siguiente_ = 0;
};

// Writes a new file and hashes what it writes.
class Escritor {
  public:
    static Resultado<Escritor> crear(const std::filesystem::path& ruta);
    Escritor(Escritor&&) noexcept;
    Escritor& operator=(Escritor&&) = delete;
    ~Escritor();

    Resultado<void> escribir(std::string_view bytes);
    // Asks the system to start writing what was written so far to stable storage, without
    // waiting, so that a later flush of the whole depot has little left to wait for.
    void adelantar_escritura() { f_.adelantar_escritura(); }
    // Closes the file; with `a_disco`, first waits until its data is on stable storage.
    Resultado<void> cerrar(bool a_disco = false);
    std::uint64_t escritos() const { return escritos_; }
    std::string hex() const { return hash_.hex(); }
    const std::filesystem::path& ruta() const { return ruta_; }

  private:
    Escritor(Fichero f, std::filesystem::path ruta) : f_(std::move(f)), ruta_(std::move(ruta)) {}
    Fichero f_;
    std::filesystem::path ruta_;
    Blake3 hash_;
    std::uint64_t escritos_ = 0;
};

// Writes `bytes` to a temporary file of `taller`, puts its data on stable storage and renames
// it to `destino` (creating its folders).
Resultado<void> escribir_en_su_sitio(Taller& taller, const std::filesystem::path& destino,
                                     std::string_view bytes);

// Renames `temporal` to `destino`, creating the folders of `destino`.
Resultado<void> colocar(const std::filesystem::path& temporal,
                        const std::filesystem::path& destino);

// Puts everything written so far to the file system that holds `carpeta` on stable storage:
// one flush for all the blocks of a run instead of one per block.
Resultado<void> asentar(const std::filesystem::path& carpeta);

// Removes a file; one that does not exist counts as removed.
Resultado<void> borrar_si_existe(const std::filesystem::path& ruta);

// True when `dentro` is `carpeta` or lies inside it (after resolving both).
bool esta_dentro(const std::filesystem::path& dentro, const std::filesystem::path& carpeta);

}  // namespace vk::publicar
