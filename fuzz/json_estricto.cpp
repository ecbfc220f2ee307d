// The strict JSON reader against nlohmann's own parser: both must agree on what is JSON.
// The strict reader refuses on top of that, by design: a byte-order mark, a NUL byte, a member
// given twice and deep nesting; inputs with those are only checked not to be accepted wrongly.
#include "base/json_estricto.hpp"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Any object (unknown members are skipped) whose member "a", if present, is a string or null.
struct Cualquiera {
    std::optional<std::string> a;
};

}  // namespace

namespace vk {
template <>
struct EsquemaJson<Cualquiera> {
    static constexpr MiembroJson miembros[] = {miembro_opcional<&Cualquiera::a>("a")};
};
}  // namespace vk

namespace {

using Json = nlohmann::json;

// What nlohmann makes of `texto`: accepted or not, with duplicate keys and the depth noted.
struct Vista {
    bool valido = false;
    bool repetidos = false;
    int profundidad = 0;
    bool objeto_con_a_legible = false;
};

Vista mirar(std::string_view texto) {
    Vista v;
    std::vector<std::set<std::string>> claves;
    auto cb = [&](int prof, Json::parse_event_t e, Json& valor) {
        v.profundidad = std::max(v.profundidad, prof);
        if (e == Json::parse_event_t::object_start) claves.emplace_back();
        if (e == Json::parse_event_t::object_end && !claves.empty()) claves.pop_back();
        if (e == Json::parse_event_t::key && !claves.empty()) {
            if (!claves.back().insert(valor.get<std::string>()).second) v.repetidos = true;
        }
        return true;
    };
    const Json j = Json::parse(texto.begin(), texto.end(), cb, false);
    v.valido = !j.is_discarded();
    if (v.valido && j.is_object()) {
        auto a = j.find("a");
        v.objeto_con_a_legible = a == j.end() || a->is_string() || a->is_null();
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto(reinterpret_cast<const char*>(datos), n);
    const auto estricto = vk::leer_json<Cualquiera>(texto);
    const Vista v = mirar(texto);
    const bool especial =
        texto.starts_with("\xEF\xBB\xBF") || texto.find('\0') != std::string_view::npos;
    // Accepted by the strict reader: it is JSON, with no member twice.
    if (estricto && (!v.valido || v.repetidos || especial)) std::abort();
    // An ordinary object that nlohmann reads: the strict reader reads it too.
    if (!estricto && v.valido && v.objeto_con_a_legible && !v.repetidos && !especial &&
        v.profundidad <= 32) {
        std::abort();
    }
    return 0;
}
