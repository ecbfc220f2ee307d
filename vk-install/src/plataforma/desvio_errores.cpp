#include "plataforma/desvio_errores.hpp"

#include <fmt/format.h>

#include "plataforma/carpetas.hpp"

namespace vk {

std::filesystem::path bitacora_anterior(const std::filesystem::path& archivo) {
    std::filesystem::path anterior = archivo;
    anterior.replace_filename(archivo.stem());
    anterior += ".1";
    anterior += archivo.extension();
    return anterior;
}

std::string linea_de_tope(std::uint64_t tope) {
    return fmt::format("[bitácora] se llegó al tope de {} KiB; el resto de esta ejecución no se "
                       "guarda\n",
                       tope / 1024);
}

std::string parte_que_cabe(std::string_view trozo, std::uint64_t& escritos, std::uint64_t tope) {
    if (escritos > tope) return {};
    if (trozo.size() <= tope - escritos) {
        escritos += trozo.size();
        return std::string(trozo);
    }
    // The whole lines that still fit, then the line that says the rest is not kept.
    const std::string_view cabe = trozo.substr(0, tope - escritos);
    const std::size_t fin = cabe.rfind('\n');
    std::string parte(fin == std::string_view::npos ? std::string_view() : cabe.substr(0, fin + 1));
    parte += linea_de_tope(tope);
    escritos = tope + 1;  // nothing more this run
    return parte;
}

Resultado<Fichero> abrir_bitacora(const std::filesystem::path& archivo, std::uint64_t tope) {
    if (archivo.has_parent_path()) {
        if (auto r = crear_carpetas(archivo.parent_path()); !r) return fallo(std::move(r.error()));
    }
    const std::optional<std::uint64_t> largo = largo_de_archivo(archivo);
    if (largo && *largo > tope) {
        // The older log goes; if it cannot, this one grows past its bound for a run.
        (void)archivos_del_sistema().renombrar(archivo, bitacora_anterior(archivo));
    }
    if (largo_de_archivo(archivo)) return Fichero::abrir(archivo, Fichero::Modo::anexar);
    return Fichero::abrir(archivo, Fichero::Modo::crear);
}

}  // namespace vk
