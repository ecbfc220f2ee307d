#include "plataforma/reloj.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vk {
namespace {

class RelojDelSistema final : public Reloj {
  public:
    Instante ahora() const override { return std::chrono::steady_clock::now(); }
    void dormir(Duracion d) const override { std::this_thread::sleep_for(d); }
    void esperar(Duracion d, std::stop_token parada) const override {
        // Nothing else ever notifies this one: it wakes on the stop request or the timeout.
        std::mutex mutex;
        std::condition_variable_any despierta;
        std::unique_lock bloqueo(mutex);
        despierta.wait_for(bloqueo, parada, d, [] { return false; });
    }
};

}  // namespace

const Reloj& reloj_del_sistema() {
    static const RelojDelSistema reloj;
    return reloj;
}

}  // namespace vk
