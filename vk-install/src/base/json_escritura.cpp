#include "base/json_escritura.hpp"

namespace vk {
namespace {

template <class J>
std::string indentado(const J& valor) {
    // With the replace handler dump() has nothing left to throw about.
    return valor.dump(2, ' ', false, J::error_handler_t::replace);
}

}  // namespace

std::string json_indentado(const nlohmann::json& valor) {
    return indentado(valor);
}

std::string json_indentado(const nlohmann::ordered_json& valor) {
    return indentado(valor);
}

}  // namespace vk
