#include "deposito.hpp"

#include <fmt/format.h>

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
    if (auto r = borrar_si_existe(en_deposito(deposito, key_firma(key))); !r) return r;
    return borrar_si_existe(en_deposito(deposito, key));
}

Resultado<bool> colocar_manifest(Taller& taller, const fs::path& deposito, std::string_view key,
                                 std::string_view manifest, std::string_view firma) {
    if (auto r = asentar(deposito); !r) return fallo(r.error());
    const fs::path ruta = en_deposito(deposito, key);
    const fs::path ruta_firma = en_deposito(deposito, key_firma(key));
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

Resultado<void> firmar_y_colocar(Taller& taller, const fs::path& deposito, const ClaveFirma& clave,
                                 std::string_view manifest, Informe& informe) {
    auto firma = clave.firmar(manifest);
    if (!firma) return fallo(firma.error());
    if (auto r = verificar_firma(clave.publica(), manifest, *firma); !r) {
        return fallo(std::move(r.error()).con_contexto("la firma recién hecha no verifica"));
    }
    auto cambio = colocar_manifest(taller, deposito, informe.key_manifest, manifest, *firma);
    if (!cambio) return fallo(cambio.error());
    informe.manifest_cambia = *cambio;
    informe.firmado = true;
    informe.clave = clave.publica();

    // The new manifest no longer lists these; removing them cannot break it.
    for (const auto& c : informe.objetos) {
        if (c.cambio != Cambio::quitado) continue;
        if (auto r = borrar_si_existe(en_deposito(deposito, c.key)); !r) {
            informe.avisos.push_back(fmt::format("no se pudo borrar {}: {:#}", c.key, r.error()));
        }
    }
    return {};
}

}  // namespace vk::publicar
