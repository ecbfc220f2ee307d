#include "plataforma/reloj.hpp"

#include <thread>

namespace vk {
namespace {

class RelojDelSistema final : public Reloj {
  public:
    Instante ahora() const override { return std::chrono::steady_clock::now(); }
    void dormir(Duracion d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

const Reloj& reloj_del_sistema() {
    static const RelojDelSistema reloj;
    return reloj;
}

}  // namespace vk
