// A diagnostic sink for tests: keeps every line written to it. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bitacora.hpp"

namespace vk::prueba {

class BitacoraDePrueba final : public Bitacora {
  public:
    void escribir(std::string_view linea) const override {
        std::lock_guard bloqueo(mutex_);
        lineas_.emplace_back(linea);
    }
    // The lines written so far, in order, without line breaks.
    std::vector<std::string> lineas() const {
        std::lock_guard bloqueo(mutex_);
        return lineas_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> lineas_;
};

}  // namespace vk::prueba
