#include "deposito.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

Recuento contar(const std::vector<CambioObjeto>& cambios) {
    Recuento r;
    for (const auto& c : cambios) {
        switch (c.cambio) {
            case Cambio::nuevo:
                ++r.nuevos;
                break;
            case Cambio::cambiado:
                ++r.cambiados;
                break;
            case Cambio::igual:
                ++r.iguales;
                break;
            case Cambio::quitado:
                ++r.quitados;
                break;
        }
    }
    return r;
}

fs::path en_deposito(const fs::path& deposito, std::string_view key) {
    return deposito / fs::path(std::string(key));
}

Resultado<void> retirar_manifest(const fs::path& deposito, std::string_view key) {
    if (auto r = borrar_si_existe(en_deposito(deposito, std::string(key) + ".firma")); !r) return r;
    return borrar_si_existe(en_deposito(deposito, key));
}

Resultado<bool> colocar_manifest(Taller& taller, const fs::path& deposito, std::string_view key,
                                 std::string_view manifest, std::string_view firma) {
    if (auto r = asentar(deposito); !r) return fallo(r.error());
    const fs::path ruta = en_deposito(deposito, key);
    const fs::path ruta_firma = en_deposito(deposito, std::string(key) + ".firma");
    auto viejo = leer_si_existe(ruta);
    if (!viejo) return fallo(viejo.error());
    auto vieja_firma = leer_si_existe(ruta_firma);
    if (!vieja_firma) return fallo(vieja_firma.error());

    const bool manifest_igual = *viejo && **viejo == manifest;
    const bool firma_igual = *vieja_firma && **vieja_firma == firma;
    if (manifest_igual && firma_igual) return false;
    if (!manifest_igual) {
        if (auto r = borrar_si_existe(ruta_firma); !r) return fallo(r.error());
        if (auto r = escribir_en_su_sitio(taller, ruta, manifest); !r) return fallo(r.error());
    }
    if (auto r = escribir_en_su_sitio(taller, ruta_firma, firma); !r) return fallo(r.error());
    return true;
}

}  // namespace vk::publicar
