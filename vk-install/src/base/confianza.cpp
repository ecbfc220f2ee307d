/*
 * Turns the deployment settings into the keys and pins this build trusts, and checks them at
 * compile time. Hex strings are validated by static_assert, then decoded in constant expressions,
 * so a malformed value stops the build instead of reaching run time. The pin table must list the
 * same names in the same order as kNombresConPinFijo.
 */
#include "base/confianza.hpp"

#include <array>
#include <utility>

#include "vk/despliegue.hpp"

namespace vk {
namespace {

constexpr int valor_hex(char c) {
    // Only lower-case digits count, so "A" returns -1 and the whole string is refused.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr bool es_hex_64(std::string_view hex) {
    if (hex.size() != 64) return false;
    for (char c : hex) {
        if (valor_hex(c) < 0) return false;
    }
    return true;
}

// Assumes validated input: a non-hex character would give -1 and a wrong byte, so the
// static_asserts guard each use. Example: "a0" gives 10*16+0 = 160.
constexpr ClavePublica decodificar(std::string_view hex) {
    ClavePublica out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(valor_hex(hex[2 * i]) * 16 + valor_hex(hex[2 * i + 1]));
    }
    return out;
}

// The build checks these too; checking here keeps a hand-edited header from compiling.
static_assert(es_hex_64(despliegue::kClaveRepoHex), "VK_CLAVE_REPO: 64 lower-case hex");
static_assert(es_hex_64(despliegue::kClaveCiHex), "VK_CLAVE_CI: 64 lower-case hex");

constexpr ClavePublica kClaveRepo = decodificar(despliegue::kClaveRepoHex);
constexpr ClavePublica kClaveCi = decodificar(despliegue::kClaveCiHex);

// The order must match kNombresConPinFijo; mismos_nombres compares index by index.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPines{{
    {"hub.exe", despliegue::kPinHubExe},
    {"vkrt.dll", despliegue::kPinVkrtDll},
    {"d3d9.dll", despliegue::kPinD3d9Dll},
    {"vk-ui.dll", despliegue::kPinVkUiDll},
    {"vk-session.exe", despliegue::kPinVkSessionExe},
    {"ArchiveManager.dll", despliegue::kPinArchiveManagerDll},
}};

constexpr bool pines_bien_formados() {
    for (const auto& [nombre, pin] : kPines) {
        if (!es_hex_64(pin)) return false;
    }
    return true;
}
static_assert(pines_bien_formados(), "VK_PIN_*: 64 lower-case hex each");

constexpr bool mismos_nombres() {
    for (std::size_t i = 0; i < kPines.size(); ++i) {
        // Both arrays have six entries, so indexing by kPines.size() stays in range of each.
        if (kPines[i].first != kNombresConPinFijo[i]) return false;
    }
    return true;
}
static_assert(mismos_nombres(), "kNombresConPinFijo: the names of kPines, in order");

}  // namespace

ClavePublica clave_repo() {
    return kClaveRepo;
}
ClavePublica clave_ci() {
    return kClaveCi;
}

// Linear, exact, case-sensitive match; "HUB.EXE" finds no pin.
std::optional<std::string_view> pin_fijo(std::string_view nombre) {
    for (const auto& [n, pin] : kPines) {
        if (n == nombre) return pin;
    }
    return std::nullopt;
}

bool pines_de_desarrollo() {
    return despliegue::kPinesDeDesarrollo;
}

}  // namespace vk
