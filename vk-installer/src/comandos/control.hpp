// What the player steers in a running install from outside it: the download speed limit and
// the pause. The application object owns one (`Aplicacion::control`); the install command,
// and verify for its repair, hand its hold (`Freno`) to the downloads, and the commands
// `pausa` and `limita` reach the same hold while that run lasts.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/freno.hpp"
#include "plataforma/reloj.hpp"

namespace vk {

class ControlDeInstalacion {
  public:
    // The limit in force, in bytes per second (0: none): the one set in this process
    // (`fijar_limite`, the command line's `--limite` or the page), else VK_LIMITE_DESCARGA,
    // else the choice remembered in the installer data folder, else none.
    std::uint64_t limite() const;
    // Sets the limit for this process; a running install obeys it within a second.
    void fijar_limite(std::uint64_t bytes_por_segundo);

    // Asks the running install to stop; false when none runs (nothing is then kept for later:
    // the next install starts unpaused).
    bool pausar();

    // For the install command: the hold of a run that starts now, unpaused, under `limite()`,
    // timed by `reloj`. Pair with `terminar`.
    Freno& empezar(const Reloj& reloj);
    void terminar();

  private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> fijado_;
    const Reloj* reloj_ = nullptr;  // of the running install; null when none runs
    Freno freno_;
};

// One run under the control, from construction to destruction (`empezar` … `terminar`).
class CorridaControlada {
  public:
    CorridaControlada(ControlDeInstalacion& control, const Reloj& reloj)
        : control_(control), freno_(control.empezar(reloj)) {}
    ~CorridaControlada() { control_.terminar(); }
    CorridaControlada(const CorridaControlada&) = delete;
    CorridaControlada& operator=(const CorridaControlada&) = delete;

    Freno& freno() const { return freno_; }

  private:
    ControlDeInstalacion& control_;
    Freno& freno_;
};

}  // namespace vk
