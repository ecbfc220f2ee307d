// Progress events: the "avance" payload and the sink that sends it to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "lib/progreso.hpp"

namespace vk {

// The payload of the "avance" event.
struct Avance {
    std::string fase;  // a phase name, or "aviso" for a notice
    std::uint64_t bajado = 0;
    std::uint64_t total = 0;
    double mbps = 0.0;
    std::string archivo;
    std::optional<std::string> aviso;
};

// {"fase","bajado","total","mbps","archivo","aviso"} in that order. "mbps" is written in the
// shortest form that reads back to the same double (0 as 0.0) and as null when not finite;
// "aviso" is null when absent.
Json a_json(const Avance& avance);

// The progress sink of one install run: emits "avance" through the front's application
// handle. Shared (std::shared_ptr) by every task of the run; safe from any thread; emitting
// never fails (an event the front cannot take is dropped).
class Emisor final : public Progreso {
  public:
    explicit Emisor(Aplicacion& app) : app_(app) {}

    void avance(Fase fase, std::string_view archivo, std::uint64_t bajado, std::uint64_t total,
                double mbps) noexcept override;
    // "fase" "aviso" with 0 / 0, speed 0.0, empty "archivo" and the text as "aviso".
    void aviso(std::string_view texto) noexcept override;

  private:
    void emitir(const Avance& avance) noexcept;
    Aplicacion& app_;
};

}  // namespace vk
