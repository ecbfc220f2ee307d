// File operations for tests: the real ones, except that a test can declare a path held open
// by another program, as Windows would see it. Safe from any thread.
//
//   ArchivosDePrueba a;
//   a.retener(carpeta / "hub.exe", Retencion::permite_mover);  // the running hub
//   ... reemplazar(...) now takes the move-aside path ...
//   EXPECT_EQ(a.renombrados().size(), 3u);
//   a.fijar_espacio(1000);                                    // a nearly full disk
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "plataforma/archivos.hpp"

namespace vk::prueba {

enum class Retencion {
    permite_mover,  // the holder allows renaming (the file can be moved aside, not replaced)
    bloqueado,      // the file can be neither replaced nor moved
    al_quitar,      // free when checked (`probar_quitar`), taken when removed: the game started
                    // in between
};

class ArchivosDePrueba final : public Archivos {
  public:
    // From now on the file at `ruta` is held open. A held file cannot be replaced by a rename
    // (an "in use" failure); with `permite_mover` it can itself be renamed, and the hold
    // follows it to its new name.
    void retener(const std::filesystem::path& ruta, Retencion r) {
        std::lock_guard bloqueo(mutex_);
        retenidos_[ruta] = r;
    }
    void soltar(const std::filesystem::path& ruta) {
        std::lock_guard bloqueo(mutex_);
        retenidos_.erase(ruta);
    }

    std::expected<void, FalloRenombrar> renombrar(
        const std::filesystem::path& desde, const std::filesystem::path& hacia) const override {
        std::lock_guard bloqueo(mutex_);
        renombrados_.emplace_back(desde, hacia);
        if (retenidos_.contains(hacia)) return std::unexpected(en_uso(32));
        auto it = retenidos_.find(desde);
        if (it != retenidos_.end() && it->second == Retencion::bloqueado) {
            return std::unexpected(en_uso(5));
        }
        auto r = archivos_del_sistema().renombrar(desde, hacia);
        if (r && it != retenidos_.end()) {
            Retencion ret = it->second;
            retenidos_.erase(it);
            retenidos_[hacia] = ret;
        }
        return r;
    }

    Resultado<void> borrar(const std::filesystem::path& ruta) const override {
        std::lock_guard bloqueo(mutex_);
        borrados_.push_back(ruta);
        if (retenidos_.contains(ruta)) return fallo(en_uso(32).error);
        return archivos_del_sistema().borrar(ruta);
    }

    std::expected<void, FalloRenombrar> quitar(const std::filesystem::path& ruta) const override {
        std::lock_guard bloqueo(mutex_);
        borrados_.push_back(ruta);
        if (retenidos_.contains(ruta)) return std::unexpected(en_uso(32));
        return archivos_del_sistema().quitar(ruta);
    }

    // From now on every volume has `libre` bytes free (nullopt: the system cannot tell).
    void fijar_espacio(std::optional<std::uint64_t> libre) {
        std::lock_guard bloqueo(mutex_);
        espacio_ = libre;
        espacio_fijado_ = true;
    }
    std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& ruta) const override {
        std::lock_guard bloqueo(mutex_);
        return espacio_fijado_ ? espacio_ : Archivos::espacio_libre(ruta);
    }

    std::expected<void, FalloRenombrar> probar_quitar(
        const std::filesystem::path& ruta) const override {
        std::lock_guard bloqueo(mutex_);
        auto it = retenidos_.find(ruta);
        if (it != retenidos_.end() && it->second != Retencion::al_quitar) {
            return std::unexpected(en_uso(32));
        }
        return archivos_del_sistema().probar_quitar(ruta);
    }

    // Every rename asked for, in order, as (from, to).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renombrados() const {
        std::lock_guard bloqueo(mutex_);
        return renombrados_;
    }
    // Every deletion asked for (`borrar` and `quitar`), in order.
    std::vector<std::filesystem::path> borrados() const {
        std::lock_guard bloqueo(mutex_);
        return borrados_;
    }

  private:
    static FalloRenombrar en_uso(int codigo) {
        const char* texto = codigo == 5 ? "Acceso denegado."
                                        : "El proceso no tiene acceso al archivo porque está "
                                          "siendo utilizado por otro proceso.";
        return {.error = Error(fmt::format("{} (os error {})", texto, codigo)), .en_uso = true};
    }

    mutable std::mutex mutex_;
    mutable std::map<std::filesystem::path, Retencion> retenidos_;
    mutable std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renombrados_;
    mutable std::vector<std::filesystem::path> borrados_;
    std::optional<std::uint64_t> espacio_;
    bool espacio_fijado_ = false;
};

}  // namespace vk::prueba
