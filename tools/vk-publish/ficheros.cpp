/*
 * Implements the publisher's file helpers on std::filesystem and POSIX calls, turning each failure
 * into a Resultado error that names the path. Listing walks the folder once, checks every name and
 * entry type, and sorts the result. Reading goes through Lector's single reused buffer. Writing
 * goes through Escritor, which hashes as it writes, into paths handed out by a Taller, and colocar
 * then renames the finished file into place. asentar flushes the file system once for a whole run,
 * and esta_dentro compares resolved paths as text.
 */
#include "ficheros.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/citar.hpp"
#include "base/utf8.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

Error del_sistema(const fs::path& ruta, std::error_code ec) {
    return error_del_sistema(ec).con_contexto(ruta.string());
}

Error del_sistema(const fs::path& ruta) {
    return error_del_sistema().con_contexto(ruta.string());
}

}  // namespace

Resultado<std::vector<Fuente>> listar_fuentes(const fs::path& raiz, Enlaces enlaces) {
    std::error_code ec;
    if (!fs::is_directory(raiz, ec)) {
        if (ec) return fallo(del_sistema(raiz, ec));
        return fallo("{}: no es una carpeta", raiz.string());
    }
    std::vector<Fuente> fuentes;
    fs::recursive_directory_iterator it(raiz, ec), fin;
    if (ec) return fallo(del_sistema(raiz, ec));
    // increment(ec) is used instead of ++ so that an unreadable subfolder comes back as an error
    // rather than an exception.
    for (; it != fin; it.increment(ec)) {
        if (ec) return fallo(del_sistema(raiz, ec));
        const fs::path& ruta = it->path();
        const std::string rel = ruta.lexically_relative(raiz).generic_string();
        if (!es_utf8_valido(rel)) {
            return fallo("{}: el nombre no es UTF-8 válido", citar(rel));
        }
        // symlink_status describes the entry itself, so a link is seen as a link here. Real
        // folders are skipped because the iterator descends into them on its own.
        const fs::file_status estado_propio = it->symlink_status(ec);
        if (ec) return fallo(del_sistema(ruta, ec));
        if (fs::is_directory(estado_propio)) continue;
        if (enlaces == Enlaces::anotar && fs::is_symlink(estado_propio)) {
            fuentes.push_back({rel, ruta, 0, true});
            continue;
        }
        // status follows the link, so with Enlaces::seguir a link to a folder reaches the check
        // below as a folder and fails.
        const fs::file_status estado = it->status(ec);
        if (ec) return fallo(del_sistema(ruta, ec));
        if (!fs::is_regular_file(estado)) {
            return fallo("{}: no es un fichero normal (un enlace a una carpeta, un dispositivo...)",
                         citar(rel));
        }
        // When the entry is a link, this is the size of its target, taken at listing time.
        const auto tam = fs::file_size(ruta, ec);
        if (ec) return fallo(del_sistema(ruta, ec));
        fuentes.push_back({rel, ruta, tam, false});
    }
    // std::string compares as unsigned bytes (char_traits<char>), the order the manifest uses.
    std::sort(fuentes.begin(), fuentes.end(),
              [](const Fuente& a, const Fuente& b) { return a.ruta < b.ruta; });
    return fuentes;
}

// --- Lector ---

Lector::Lector(std::FILE* f) : f_(f), buf_(std::make_unique_for_overwrite<char[]>(kTrozo)) {}
// The moved-from reader keeps a null file, so its destructor closes nothing.
Lector::Lector(Lector&& o) noexcept : f_(std::exchange(o.f_, nullptr)), buf_(std::move(o.buf_)) {}
Lector::~Lector() {
    if (f_ != nullptr) std::fclose(f_);
}

Resultado<Lector> Lector::abrir(const fs::path& ruta) {
    std::FILE* f = std::fopen(ruta.c_str(), "rb");
    if (f == nullptr) return fallo(del_sistema(ruta));
    return Lector(f);
}

Resultado<void> Lector::saltar(std::uint64_t posicion) {
    if (::fseeko(f_, static_cast<off_t>(posicion), SEEK_SET) != 0)
        return fallo(error_del_sistema());
    return {};
}

Resultado<std::string_view> Lector::leer() {
    // A read of 0 bytes with ferror set is a failure; 0 bytes without an error marks the end of
    // the file.
    const size_t n = std::fread(buf_.get(), 1, kTrozo, f_);
    if (n == 0 && std::ferror(f_)) return fallo(error_del_sistema());
    return std::string_view(buf_.get(), n);
}

Resultado<std::string> blake3_de_fichero(const fs::path& ruta) {
    auto lector = Lector::abrir(ruta);
    if (!lector) return fallo(lector.error());
    Blake3 h;
    while (true) {
        auto trozo = lector->leer();
        if (!trozo) return fallo(std::move(trozo.error()).con_contexto(ruta.string()));
        // An empty piece marks the end, so an empty file hashes no bytes.
        if (trozo->empty()) break;
        h.actualizar(*trozo);
    }
    return h.hex();
}

Resultado<std::optional<std::string>> leer_si_existe(const fs::path& ruta) {
    std::FILE* f = std::fopen(ruta.c_str(), "rb");
    if (f == nullptr) {
        // Only a missing file gives nullopt; any other failure to open is an error.
        if (errno == ENOENT) return std::optional<std::string>();
        return fallo(del_sistema(ruta));
    }
    std::string todo;
    char buf[65536];
    size_t n;
    // fread returns 0 both at the end and on an error, so ferror decides after the loop.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        todo.append(buf, n);
    const bool mal = std::ferror(f) != 0;
    std::fclose(f);
    if (mal) return fallo(del_sistema(ruta));
    return std::optional<std::string>(std::move(todo));
}

// --- Taller ---

Resultado<Taller> Taller::crear(const fs::path& deposito) {
    std::error_code ec;
    // The depot may not exist yet on a first run.
    fs::create_directories(deposito, ec);
    if (ec) return fallo(del_sistema(deposito, ec));
    std::string plantilla = (deposito / ".vk-publish-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so two runs never share one.
    if (::mkdtemp(plantilla.data()) == nullptr) return fallo(del_sistema(plantilla));
    return Taller(fs::path(plantilla));
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
Taller::Taller(Taller&& o) noexcept
    : ruta_(std::exchange(o.ruta_, fs::path())), siguiente_(o.siguiente_) {}

Taller::~Taller() {
    if (ruta_.empty()) return;
    std::error_code ec;
    fs::remove_all(ruta_, ec);  // leftovers of a failed run are only temporary files
}

fs::path Taller::temporal() {
    // Names run 0.tmp, 1.tmp and so on; the counter keeps each path fresh within this folder.
    return ruta_ / fmt::format("{}.tmp", siguiente_++);
}

// --- Escritor ---

Resultado<Escritor> Escritor::crear(const fs::path& ruta) {
    auto f = Fichero::abrir(ruta, Fichero::Modo::crear);
    if (!f) return fallo(std::move(f.error()).con_contexto(ruta.string()));
    return Escritor(std::move(*f), ruta);
}

Escritor::Escritor(Escritor&& o) noexcept
    : f_(std::move(o.f_)),
      ruta_(std::move(o.ruta_)),
      hash_(std::move(o.hash_)),
      escritos_(o.escritos_) {}

Escritor::~Escritor() = default;

Resultado<void> Escritor::escribir(std::string_view bytes) {
    if (auto r = f_.escribir(bytes); !r) {
        return fallo(std::move(r.error()).con_contexto(ruta_.string()));
    }
    // The digest and the count take only bytes the file accepted.
    hash_.actualizar(bytes);
    escritos_ += bytes.size();
    return {};
}

Resultado<void> Escritor::cerrar(bool a_disco) {
    if (a_disco) {
        if (auto r = f_.sincronizar(); !r) {
            return fallo(std::move(r.error()).con_contexto(ruta_.string()));
        }
    }
    if (auto r = f_.cerrar(); !r) return fallo(std::move(r.error()).con_contexto(ruta_.string()));
    return {};
}

Resultado<void> escribir_en_su_sitio(Taller& taller, const fs::path& destino,
                                     std::string_view bytes) {
    // Write, sync, then rename: only the rename makes the file visible at destino.
    auto e = Escritor::crear(taller.temporal());
    if (!e) return fallo(e.error());
    if (auto r = e->escribir(bytes); !r) return r;
    if (auto r = e->cerrar(true); !r) return r;
    return colocar(e->ruta(), destino);
}

Resultado<void> colocar(const fs::path& temporal, const fs::path& destino) {
    std::error_code ec;
    // rename does not create folders, so the parents of destino are made first.
    if (destino.has_parent_path()) {
        fs::create_directories(destino.parent_path(), ec);
        if (ec) return fallo(del_sistema(destino.parent_path(), ec));
    }
    fs::rename(temporal, destino, ec);
    if (ec) return fallo(del_sistema(destino, ec));
    return {};
}

Resultado<void> asentar(const fs::path& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fallo(del_sistema(carpeta));
#ifdef __linux__
    // syncfs flushes the whole file system that holds carpeta. Elsewhere, sync flushes every file
    // system and its outcome is counted as success.
    const bool bien = ::syncfs(fd) == 0;
#else
    ::sync();
    const bool bien = true;
#endif
    // errno is saved before close, which could overwrite it.
    const int err = errno;
    ::close(fd);
    if (!bien) {
        return fallo(error_del_sistema(std::error_code(err, std::system_category()))
                         .con_contexto(carpeta.string()));
    }
    return {};
}

Resultado<void> borrar_si_existe(const fs::path& ruta) {
    std::error_code ec;
    // fs::remove reports a missing file by returning false, not as an error.
    fs::remove(ruta, ec);
    if (ec) return fallo(del_sistema(ruta, ec));
    return {};
}

bool esta_dentro(const fs::path& dentro, const fs::path& carpeta) {
    std::error_code ec1, ec2;
    auto texto = [](const fs::path& p) {
        std::string s = p.lexically_normal().generic_string();
        // Trailing slashes are dropped so that "/a/b/" equals "/a/b", while "/" itself is kept.
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    const std::string a = texto(fs::weakly_canonical(fs::absolute(dentro), ec1));
    const std::string b = texto(fs::weakly_canonical(fs::absolute(carpeta), ec2));
    // A path that cannot be resolved is never inside.
    if (ec1 || ec2) return false;
    // The next character must be '/', so "/srv/depot" is not inside "/srv/dep". When b is the root
    // "/", every absolute path starts with it.
    return a == b || (a.starts_with(b) && (b == "/" || a[b.size()] == '/'));
}

}  // namespace vk::publicar
