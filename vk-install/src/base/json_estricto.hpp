// Strict JSON reader for the program's records (install record, block manifest, binaries
// manifest). It reads JSON text straight into plain C++ structures described once by a schema.
//
// What it accepts:
//   - exactly one JSON value, optionally surrounded by JSON white space (blank, tab, CR, LF);
//     anything else after it, or a leading byte-order mark, is refused;
//   - a record as an object whose members come in any order; unknown members are skipped
//     whatever their value (only its JSON syntax is checked); a member given twice,
//     declared or not, is refused; a required member that is missing is refused;
//   - a record also as an array of its values in declared order; trailing optional members
//     may be left out (they keep their default), a missing required one is refused, and an
//     array with more items than the record has members is refused;
//   - unsigned integers (any unsigned type: u64, u32, ...) only as plain JSON integers within
//     the type's range: a fraction, an exponent ("7.0", "1e2"), a minus sign ("-1", "-0") or
//     an overflow is refused whatever the value;
//   - std::string as a JSON string, bool as true/false, std::optional<T> as null or a T,
//     std::vector<T> as an array, std::map<std::string, T> as an object (a key given twice
//     is refused), and any type with a schema as a record. They nest freely.
//
//   - at most `kProfundidadJson` levels of arrays and objects, skipped values included: a
//     file or a request nested deeper is refused, not walked.
//
// Errors are short Spanish messages that name the member path, for example
// "blocks[3].seq: se esperaba un entero sin signo de 32 bits", "pines[\"hub.exe\"]: clave
// repetida", "version: falta el miembro obligatorio", "JSON inválido cerca del byte 17".
// Nothing is thrown.
//
// Usage:
//
//     struct BlockRef { std::uint32_t seq = 0; std::uint32_t size = 0; std::string hash; };
//     struct Indice   { std::uint64_t version = 0; std::vector<BlockRef> blocks;
//                       std::optional<std::string> almacen; };
//
//     // In namespace vk, in the .cpp that reads them (before the first leer_json of the type):
//     template <>
//     struct EsquemaJson<BlockRef> {
//         static constexpr MiembroJson miembros[] = {
//             miembro_requerido<&BlockRef::seq>("seq"),
//             miembro_requerido<&BlockRef::size>("size"),
//             miembro_requerido<&BlockRef::hash>("hash"),
//         };
//     };
//     template <>
//     struct EsquemaJson<Indice> {
//         static constexpr MiembroJson miembros[] = {
//             miembro_requerido<&Indice::version>("version"),
//             miembro_requerido<&Indice::blocks>("blocks"),
//             miembro_opcional<&Indice::almacen>("almacen"),  // absent or null: nullopt
//         };
//     };
//
//     Resultado<Indice> r = leer_json<Indice>(texto);
//     if (!r) return fallo(r.error().con_contexto("parsear el manifest del repo"));
//
// Declare a type's schema once (in a header when several sources read the type).
// The order of `miembros` is the declared order used by the array form. A record has at most
// 64 members. The schema's record type must be default-constructible: members left out keep
// the value of their default initialiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vk {

// The deepest nesting of arrays and objects any JSON read from outside may have. Our records
// and requests need a handful of levels.
inline constexpr std::size_t kProfundidadJson = 64;

// Specialise for each record type with `static constexpr MiembroJson miembros[] = {...};`.
template <class T>
struct EsquemaJson;

namespace json_detalle {

enum class Forma : std::uint8_t { entero, booleano, cadena, opcional, registro, lista, mapa };

struct Tipo;

struct Miembro {
    std::string_view nombre;
    bool requerido;
    const Tipo* tipo;
    void* (*acceder)(void* registro);  // the member inside a record
};

// How one C++ type is read. One constant per type, built at compile time.
struct Tipo {
    Forma forma;
    std::uint64_t maximo = 0;  // entero
    int bits = 0;              // entero
    void (*poner_entero)(void*, std::uint64_t) = nullptr;
    void (*poner_booleano)(void*, bool) = nullptr;
    void (*poner_cadena)(void*, const std::string&) = nullptr;
    const Miembro* miembros = nullptr;  // registro
    std::size_t cuantos = 0;            // registro
    std::uint64_t requeridos = 0;       // registro: bit i set when member i is required
    const Tipo* elemento = nullptr;     // opcional, lista, mapa
    void* (*agregar)(void*) = nullptr;  // lista: appends an element; opcional: engages it
    void (*vaciar)(void*) = nullptr;    // opcional: disengages it
    std::pair<void*, bool> (*insertar)(void*, const std::string&) = nullptr;  // mapa
};

template <class T>
struct EsOpcional : std::false_type {};
template <class T>
struct EsOpcional<std::optional<T>> : std::true_type {};
template <class T>
struct EsLista : std::false_type {};
template <class T, class A>
struct EsLista<std::vector<T, A>> : std::true_type {};
template <class T>
struct EsMapa : std::false_type {};
template <class V, class C, class A>
struct EsMapa<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept ConEsquema = requires {
    EsquemaJson<T>::miembros;
};

template <class T>
constexpr Tipo hacer_tipo();

template <class T>
inline constexpr Tipo kTipo = hacer_tipo<T>();

template <class T>
constexpr std::uint64_t mascara_requeridos() {
    std::uint64_t m = 0;
    std::size_t i = 0;
    for (const Miembro& mi : EsquemaJson<T>::miembros) {
        if (mi.requerido) m |= std::uint64_t{1} << i;
        ++i;
    }
    return m;
}

template <class T>
constexpr Tipo hacer_tipo() {
    if constexpr (std::is_same_v<T, bool>) {
        return {.forma = Forma::booleano,
                .poner_booleano = [](void* d, bool v) { *static_cast<bool*>(d) = v; }};
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return {.forma = Forma::entero,
                .maximo = std::numeric_limits<T>::max(),
                .bits = std::numeric_limits<T>::digits,
                .poner_entero = [](void* d, std::uint64_t v) {
                    *static_cast<T*>(d) = static_cast<T>(v);
                }};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {.forma = Forma::cadena, .poner_cadena = [](void* d, const std::string& v) {
                    static_cast<std::string*>(d)->assign(v);
                }};
    } else if constexpr (EsOpcional<T>::value) {
        return {.forma = Forma::opcional,
                .elemento = &kTipo<typename T::value_type>,
                .agregar = [](void* d) -> void* { return &static_cast<T*>(d)->emplace(); },
                .vaciar = [](void* d) { static_cast<T*>(d)->reset(); }};
    } else if constexpr (EsLista<T>::value) {
        return {.forma = Forma::lista,
                .elemento = &kTipo<typename T::value_type>,
                .agregar = [](void* d) -> void* { return &static_cast<T*>(d)->emplace_back(); }};
    } else if constexpr (EsMapa<T>::value) {
        return {.forma = Forma::mapa,
                .elemento = &kTipo<typename T::mapped_type>,
                .insertar = [](void* d, const std::string& clave) -> std::pair<void*, bool> {
                    auto [it, nueva] = static_cast<T*>(d)->try_emplace(clave);
                    return {&it->second, nueva};
                }};
    } else if constexpr (ConEsquema<T>) {
        constexpr std::size_t n = std::size(EsquemaJson<T>::miembros);
        static_assert(n <= 64, "un registro JSON admite como mucho 64 miembros");
        return {.forma = Forma::registro,
                .miembros = EsquemaJson<T>::miembros,
                .cuantos = n,
                .requeridos = mascara_requeridos<T>()};
    } else {
        static_assert(sizeof(T) == 0, "tipo sin lectura JSON: declare su EsquemaJson");
    }
}

template <auto P>
struct PunteroMiembro;
template <class C, class M, M C::*P>
struct PunteroMiembro<P> {
    using Clase = C;
    using Valor = M;
    static void* acceder(void* r) { return &(static_cast<C*>(r)->*P); }
};

// The checks made before any parse: no byte-order mark, no null byte.
Resultado<void> antes_de_leer(std::string_view texto);

// Reads `texto` into `*destino`, an object of the type that `tipo` describes.
Resultado<void> leer(std::string_view texto, const Tipo& tipo, void* destino);

}  // namespace json_detalle

using MiembroJson = json_detalle::Miembro;

// A member that must be present.
template <auto P>
constexpr MiembroJson miembro_requerido(std::string_view nombre) {
    using PM = json_detalle::PunteroMiembro<P>;
    return {nombre, true, &json_detalle::kTipo<typename PM::Valor>, &PM::acceder};
}

// A member that may be absent (it then keeps its default value).
template <auto P>
constexpr MiembroJson miembro_opcional(std::string_view nombre) {
    using PM = json_detalle::PunteroMiembro<P>;
    return {nombre, false, &json_detalle::kTipo<typename PM::Valor>, &PM::acceder};
}

// Reads a whole JSON text as a T (a record, or any supported type such as a map).
template <class T>
Resultado<T> leer_json(std::string_view texto) {
    T valor{};
    if (auto r = json_detalle::leer(texto, json_detalle::kTipo<T>, &valor); !r) {
        return std::unexpected(std::move(r).error());
    }
    return valor;
}

// Reads a JSON text of any shape as a tree, under the same rules as the typed reader: one
// value and white space only, no byte-order mark, no key given twice in an object, at most
// `kProfundidadJson` levels. For what is read from outside without a fixed schema (request
// bodies, command arguments, a file whose unknown members are kept).
Resultado<nlohmann::json> leer_json_libre(std::string_view texto);
// The same, keeping the members in the order they came.
Resultado<nlohmann::ordered_json> leer_json_libre_ordenado(std::string_view texto);

}  // namespace vk
