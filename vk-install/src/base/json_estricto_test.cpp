/*
 * Checks the strict typed JSON reader `leer_json<T>` and the schema-less readers `leer_json_libre`
 * and `leer_json_libre_ordenado`. Each record type gets an `EsquemaJson` specialization whose
 * `miembros` array lists required and optional members, and that order is the order the array form
 * of a record must follow. The cases compare exact error strings, so any change to a message, to
 * the path prefix (such as `blocks[3].seq` or `pines["a"]`) or to byte numbering breaks them. The
 * last test edits a valid text at random and checks that every accepted result is valid JSON.
 */
#include "base/json_estricto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vk {
namespace {

// The 32-bit `seq` and `size` members let the width checks refuse values that fit in 64 bits but
// not in 32.
struct Bloque {
    std::uint32_t seq = 0;
    std::uint32_t size = 0;
    std::string hash;
};

// `version` is 64-bit and `blocks` nests records, so error paths combine a member, an index and a
// member; `almacen` is the optional string that may be absent or null.
struct Indice {
    std::uint64_t version = 0;
    std::vector<Bloque> blocks;
    std::optional<std::string> almacen;
};

struct Pines {
    std::map<std::string, std::string> pines;
};

// The non-empty `etag` default shows whether an omitted optional member keeps its initializer or
// is overwritten.
struct Entrada {
    std::uint64_t tam = 0;
    std::string etag = "sin etag";
    bool activo = false;
};

// A map of records, so that paths mix a quoted key and a member name, as in `entradas["a"].tam`.
struct ConMapa {
    std::map<std::string, Entrada> entradas;
};

}  // namespace

template <>
struct EsquemaJson<Bloque> {
    // The order here fixes the array form of a block: `[seq, size, hash]`.
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Bloque::seq>("seq"),
        miembro_requerido<&Bloque::size>("size"),
        miembro_requerido<&Bloque::hash>("hash"),
    };
};

template <>
struct EsquemaJson<Indice> {
    // `almacen` is last and optional, so the array form may stop after `blocks`.
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Indice::version>("version"),
        miembro_requerido<&Indice::blocks>("blocks"),
        miembro_opcional<&Indice::almacen>("almacen"),
    };
};

template <>
struct EsquemaJson<Pines> {
    static constexpr MiembroJson miembros[] = {miembro_requerido<&Pines::pines>("pines")};
};

template <>
struct EsquemaJson<Entrada> {
    static constexpr MiembroJson miembros[] = {
        miembro_requerido<&Entrada::tam>("tam"),
        miembro_opcional<&Entrada::etag>("etag"),
        miembro_opcional<&Entrada::activo>("activo"),
    };
};

template <>
struct EsquemaJson<ConMapa> {
    // The only member is optional, so `{}` is also a valid `ConMapa`.
    static constexpr MiembroJson miembros[] = {miembro_opcional<&ConMapa::entradas>("entradas")};
};

namespace {

// The error message of a text that must be refused.
template <class T>
std::string rechazo(std::string_view texto) {
    // An unexpected acceptance yields "(aceptado)", so a comparison fails with a readable value
    // instead of calling `error()` on a success.
    auto r = leer_json<T>(texto);
    if (r) return "(aceptado)";
    return r.error().completo();
}

TEST(JsonEstricto, LeeUnRegistroConMiembrosEnCualquierOrden) {
    // Members come out of declared order, the unknown `creado` is skipped whatever it nests, the
    // second block uses the array form, and both integer widths are given their maximum.
    auto r = leer_json<Indice>(R"({
        "blocks": [{"hash": "aa", "size": 10, "seq": 4294967295}, [7, 0, "bb"]],
        "almacen": "s1",
        "creado": {"cuando": [1, 2.5, {"x": null}], "x": -3e10},
        "version": 18446744073709551615
    })");
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(r->version, 18446744073709551615u);
    ASSERT_EQ(r->blocks.size(), 2u);
    EXPECT_EQ(r->blocks[0].seq, 4294967295u);
    EXPECT_EQ(r->blocks[0].size, 10u);
    EXPECT_EQ(r->blocks[0].hash, "aa");
    EXPECT_EQ(r->blocks[1].seq, 7u);
    EXPECT_EQ(r->blocks[1].hash, "bb");
    EXPECT_EQ(r->almacen, "s1");
}

TEST(JsonEstricto, FormaDeArrayEnOrdenDeclarado) {
    // Trailing optional members may be left out; they keep their default.
    auto r = leer_json<Indice>(R"([3, [[1, 2, "h"]]])");
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(r->version, 3u);
    ASSERT_EQ(r->blocks.size(), 1u);
    EXPECT_EQ(r->blocks[0].size, 2u);
    EXPECT_FALSE(r->almacen);

    // Only `tam` is given, so `etag` stays "sin etag" and `activo` stays false.
    auto e = leer_json<Entrada>("[5]");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->etag, "sin etag");

    // The array form of a one-member record is a one-element array holding that member's value,
    // here the map itself.
    auto p = leer_json<Pines>(R"([{"hub.exe": "ab"}])");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pines.at("hub.exe"), "ab");
}

TEST(JsonEstricto, CadenaONull) {
    struct Caso {
        const char* texto;
        std::optional<std::string> almacen;
    };
    // Absent and null both give nullopt, while an empty string is a present value; the array form
    // also takes null in the optional slot.
    const Caso casos[] = {
        {R"({"version": 1, "blocks": []})", std::nullopt},
        {R"({"version": 1, "blocks": [], "almacen": null})", std::nullopt},
        {R"({"version": 1, "blocks": [], "almacen": ""})", ""},
        {R"({"version": 1, "blocks": [], "almacen": "tienda ñ"})", "tienda ñ"},
        {R"([1, [], null])", std::nullopt},
        {R"([1, [], "x"])", "x"},
    };
    for (const Caso& c : casos) {
        auto r = leer_json<Indice>(c.texto);
        ASSERT_TRUE(r) << c.texto << ": " << r.error().completo();
        EXPECT_EQ(r->almacen, c.almacen) << c.texto;
    }
    // Anything other than a string or null for `almacen` is refused, with the member name as the
    // path.
    EXPECT_EQ(rechazo<Indice>(R"({"version": 1, "blocks": [], "almacen": 5})"),
              "almacen: se esperaba una cadena o null");
}

TEST(JsonEstricto, EnterosSoloSinSignoYDentroDeSuAnchura) {
    struct Caso {
        const char* seq;
        bool vale;
    };
    // Only a plain run of digits within the width is taken: fractions, exponents in either case,
    // negatives including -0, quoted numbers, booleans and null all give the same message.
    const Caso casos[] = {
        {"0", true},           {"4294967295", true},
        {"4294967296", false}, {"18446744073709551616", false},  // arrives as a float
        {"7.0", false},        {"1e2", false},
        {"1E2", false},        {"-1", false},
        {"-0", false},         {"\"7\"", false},
        {"true", false},       {"null", false},
    };
    for (const Caso& c : casos) {
        // The candidate is placed in the fourth block, after three in array form, so the expected
        // path carries index 3 and mixing both forms in one array is covered.
        std::string texto = std::string(R"({"version": 1, "blocks": [[1, 1, "a"], [2, 1, "b"],)") +
                            R"( [3, 1, "c"], {"hash": "d", "size": 1, "seq": )" + c.seq + "}]}";
        if (c.vale) {
            EXPECT_TRUE(leer_json<Indice>(texto)) << c.seq;
        } else {
            EXPECT_EQ(rechazo<Indice>(texto),
                      "blocks[3].seq: se esperaba un entero sin signo de 32 bits")
                << c.seq;
        }
    }
    EXPECT_EQ(rechazo<Indice>(R"({"version": 18446744073709551616, "blocks": []})"),
              "version: se esperaba un entero sin signo de 64 bits");
    EXPECT_EQ(rechazo<Indice>(R"({"version": 7.0, "blocks": []})"),
              "version: se esperaba un entero sin signo de 64 bits");
    // A negative number in the array form is reported under the member's declared name, `size`.
    EXPECT_EQ(rechazo<Indice>(R"([1, [[1, -2, "a"]]])"),
              "blocks[0].size: se esperaba un entero sin signo de 32 bits");
}

TEST(JsonEstricto, MiembrosYClavesRepetidosSeRechazan) {
    struct Caso {
        const char* texto;
        const char* error;
    };
    // Repetition is refused for known members, for unknown ones like `nota`, inside nested
    // records, and even when the first value was null.
    const Caso casos[] = {
        {R"({"version": 1, "blocks": [], "version": 1})", "version: miembro repetido"},
        {R"({"version": 1, "blocks": [], "nota": 1, "nota": 1})", "nota: miembro repetido"},
        {R"({"version": 1, "blocks": [{"seq": 1, "size": 1, "hash": "a", "seq": 1}]})",
         "blocks[0].seq: miembro repetido"},
        {R"({"version": 1, "blocks": [], "almacen": null, "almacen": "x"})",
         "almacen: miembro repetido"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(rechazo<Indice>(c.texto), c.error) << c.texto;

    // Map keys have their own message, "clave repetida", with the key quoted in brackets.
    EXPECT_EQ(rechazo<Pines>(R"({"pines": {"hub.exe": "a", "vkrt.dll": "b", "hub.exe": "a"}})"),
              R"(pines["hub.exe"]: clave repetida)");
    EXPECT_EQ(rechazo<ConMapa>(R"({"entradas": {"a": {"tam": 1}, "a": {"tam": 1}}})"),
              R"(entradas["a"]: clave repetida)");
    // A key holding an escaped quote is shown escaped again in the path.
    EXPECT_EQ(rechazo<ConMapa>(R"({"entradas": {"a\"b": {"tam": 1, "etag": "", "tam": 2}}})"),
              R"(entradas["a\"b"].tam: miembro repetido)");
    // The same key in two different objects is not a repetition.
    EXPECT_TRUE(leer_json<ConMapa>(R"({"entradas": {"a": {"tam": 1}, "b": {"tam": 1}}})"));
    // Inside a skipped value only the syntax counts.
    EXPECT_TRUE(leer_json<Indice>(R"({"version": 1, "blocks": [], "x": {"a": 1, "a": 2}})"));
}

TEST(JsonEstricto, MiembrosQueFaltanOSobran) {
    struct Caso {
        const char* texto;
        const char* error;
    };
    // An array longer than the declared member count is refused, optional members included in that
    // count of 3; errors at the root carry no path prefix.
    const Caso casos[] = {
        {R"({"blocks": []})", "version: falta el miembro obligatorio"},
        {R"({"version": 1, "blocks": [{"seq": 1, "size": 2}]})",
         "blocks[0].hash: falta el miembro obligatorio"},
        {R"([1])", "blocks: falta el miembro obligatorio"},
        {R"([])", "version: falta el miembro obligatorio"},
        {R"([1, [[1, 2]]])", "blocks[0].hash: falta el miembro obligatorio"},
        {R"([1, [], null, "extra"])", "el array tiene más de 3 elementos"},
        {R"([1, [[1, 2, "h", 4]]])", "blocks[0]: el array tiene más de 3 elementos"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(rechazo<Indice>(c.texto), c.error) << c.texto;
}

TEST(JsonEstricto, TiposEquivocados) {
    struct Caso {
        const char* texto;
        const char* error;
    };
    // A root that is neither an object nor an array is refused before any member is looked at.
    const Caso casos[] = {
        {R"("x")", "se esperaba un objeto (o el array de sus valores)"},
        {R"(null)", "se esperaba un objeto (o el array de sus valores)"},
        {R"({"version": 1, "blocks": {}})", "blocks: se esperaba un array"},
        {R"({"version": 1, "blocks": [5]})",
         "blocks[0]: se esperaba un objeto (o el array de sus valores)"},
        {R"({"version": 1, "blocks": [[1, 2, 3]]})", "blocks[0].hash: se esperaba una cadena"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(rechazo<Indice>(c.texto), c.error) << c.texto;
    EXPECT_EQ(rechazo<Pines>(R"({"pines": []})"), "pines: se esperaba un objeto");
    EXPECT_EQ(rechazo<Pines>(R"({"pines": {"a": null}})"), R"(pines["a"]: se esperaba una cadena)");
    EXPECT_EQ(rechazo<ConMapa>(R"({"entradas": {"a": {"tam": 1, "activo": 1}}})"),
              R"(entradas["a"].activo: se esperaba un booleano)");
}

TEST(JsonEstricto, UnSoloValorSeguidoDeBlancos) {
    // Only space, tab, CR and LF may surround the value.
    const char* validos[] = {
        "{\"pines\": {}}",
        " \t\r\n{\"pines\": {}}\n\n",
        "{\"pines\": {}}\r\n \t",
    };
    for (const char* t : validos)
        EXPECT_TRUE(leer_json<Pines>(t)) << t;

    struct Caso {
        std::string texto;
        const char* error;
    };
    // Byte numbers count from 1: `{"pines": {}}` is 13 bytes, so the `x` after it is byte 14 and
    // the `{` after one space is byte 15; form feed and no-break space count as trailing text, an
    // empty or blank text is "incompleto", and a null byte is reported by its position even inside
    // a string.
    const Caso casos[] = {
        {"{\"pines\": {}} {}", "texto sobrante después del valor JSON (byte 15)"},
        {"{\"pines\": {}}x", "texto sobrante después del valor JSON (byte 14)"},
        {"{\"pines\": {}}\f", "texto sobrante después del valor JSON (byte 14)"},
        {"{\"pines\": {}}\xC2\xA0", "texto sobrante después del valor JSON (byte 14)"},
        {"\xEF\xBB\xBF{\"pines\": {}}",
         "JSON inválido: el texto empieza por una marca de orden de bytes"},
        {"", "JSON incompleto"},
        {"   ", "JSON incompleto"},
        {"{\"pines\": {\"a\": \"b\"", "pines[\"a\"]: JSON incompleto"},
        {"{\"pines\": {\"a\": 'b'}}", "pines[\"a\"]: JSON inválido cerca del byte 17"},
        {"{\"pines\": {}, }", "pines: JSON inválido cerca del byte 15"},
        {"{\"pines\": {\"a\": \"\xFF\"}}", "pines[\"a\"]: JSON inválido cerca del byte 18"},
        {"{\"pines\": {\"a\": \"\\ud800\"}}", "pines[\"a\"]: JSON inválido cerca del byte 24"},
        {"/* x */ {\"pines\": {}}", "JSON inválido cerca del byte 1"},
        {std::string("{\"pines\": {}}\0", 14), "JSON inválido: byte nulo en la posición 14"},
        {std::string("{\"pines\": {\"a\0\": \"\"}}", 22),
         "JSON inválido: byte nulo en la posición 14"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(rechazo<Pines>(c.texto), c.error) << c.texto;
}

TEST(JsonEstricto, OtrasRaices) {
    using Mapa = std::map<std::string, std::string>;
    // The root may be a plain map or vector as well as a schema record; a repeated key at a map
    // root gets the path `["a"]`.
    auto mapa = leer_json<Mapa>(R"({"b": "2", "a": "1"})");
    ASSERT_TRUE(mapa);
    EXPECT_EQ(mapa->size(), 2u);
    EXPECT_EQ(rechazo<Mapa>(R"({"a": "1", "a": "1"})"), R"(["a"]: clave repetida)");
    auto lista = leer_json<std::vector<std::uint64_t>>("[1, 2, 3]");
    ASSERT_TRUE(lista);
    EXPECT_EQ(*lista, (std::vector<std::uint64_t>{1, 2, 3}));
}

// Nesting counts every level, those of skipped unknown values included: up to 64 are read,
// deeper text is refused as soon as it passes the limit, whatever follows.
TEST(JsonEstricto, AnidamientoProfundoSeRechaza) {
    // Builds `n` opening characters followed by `n` closing ones.
    auto hondo = [](std::size_t n, char abre, char cierra) {
        return std::string(n, abre) + std::string(n, cierra);
    };
    // The record itself is level 1.
    EXPECT_TRUE(leer_json<Pines>(R"({"pines": {}, "x": )" + hondo(63, '[', ']') + "}"));
    // 64 nested arrays inside the record make 65 levels, one past the limit.
    EXPECT_EQ(rechazo<Pines>(R"({"pines": {}, "x": )" + hondo(64, '[', ']') + "}"),
              "x: JSON anidado a más de 64 niveles");
    EXPECT_EQ(rechazo<Pines>(R"({"pines": {}, "x": )" + hondo(100000, '[', ']') + "}"),
              "x: JSON anidado a más de 64 niveles");
    // An unterminated run still gets the depth message, not "incompleto", because refusal happens
    // on reaching the limit.
    EXPECT_EQ(rechazo<Pines>(R"({"pines": {}, "x": )" + std::string(100000, '[')),
              "x: JSON anidado a más de 64 niveles");
    // Seventy nested objects inside an unknown member are refused as well, since skipped values
    // are counted too.
    std::string objetos;
    for (int i = 0; i < 70; ++i)
        objetos += R"({"a":)";
    objetos += "1" + std::string(70, '}');
    EXPECT_FALSE(leer_json<Pines>(R"({"pines": {}, "x": )" + objetos + "}"));
}

// The tree reader for JSON without a fixed schema: the same refusals as the typed reader.
TEST(JsonLibre, MismasReglasQueElLectorEstricto) {
    // The ordered reader keeps members in text order, as `dump()` shows with "b" before "a".
    auto bien = leer_json_libre_ordenado(R"( {"b": [1, {"c": null}], "a": "x"} )");
    ASSERT_TRUE(bien) << bien.error().completo();
    EXPECT_EQ(bien->dump(), R"({"b":[1,{"c":null}],"a":"x"})");  // order kept
    // Here the root array is level 1, so 64 brackets are just within the limit and 65 are not.
    EXPECT_TRUE(leer_json_libre(std::string(64, '[') + std::string(64, ']')));

    // The free reader reports a repeated key as "clave repetida: a" with no path, and trailing
    // text as plain invalid JSON at a byte; the incomplete `{"a": ` is 6 bytes, so the error falls
    // on byte 7.
    const struct {
        std::string texto, error;
    } casos[] = {
        {std::string(65, '[') + std::string(65, ']'), "JSON anidado a más de 64 niveles"},
        {std::string(200000, '[') + std::string(200000, ']'), "JSON anidado a más de 64 niveles"},
        {R"({"a": 1, "a": 2})", "clave repetida: a"},
        {R"({"x": {"a": 1, "b": {}, "a": 1}})", "clave repetida: a"},
        {"\xEF\xBB\xBF{}", "JSON inválido: el texto empieza por una marca de orden de bytes"},
        {std::string("{}\0", 3), "JSON inválido: byte nulo en la posición 3"},
        {"{} {}", "JSON inválido cerca del byte 4"},
        {"{\"a\": ", "JSON inválido cerca del byte 7"},
    };
    for (const auto& c : casos) {
        auto r = leer_json_libre(c.texto);
        ASSERT_FALSE(r) << c.texto.substr(0, 40);
        EXPECT_EQ(r.error().completo(), c.error) << c.texto.substr(0, 40);
        // The ordered reader must refuse exactly the same texts.
        EXPECT_FALSE(leer_json_libre_ordenado(c.texto)) << c.texto.substr(0, 40);
    }
    // The same key in two different objects is no repetition.
    EXPECT_TRUE(leer_json_libre(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));
}

TEST(JsonEstricto, TextosMutadosNuncaRompenYSoloSeAceptaJsonValido) {
    const std::string base = R"({"version": 3, "blocks": [{"seq": 1, "size": 2, "hash": "ab"},)"
                             R"( [4294967295, 0, "c\u00f1"]], "almacen": null, "x": [1.5, {}]})";
    ASSERT_TRUE(leer_json<Indice>(base));
    const std::string piezas = "{}[]\",:0123456789-+.eEnul \\\n\xFF\xC3";
    // A fixed seed makes every run apply the same 4000 edits.
    std::mt19937 azar(20240611);
    int aceptados = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string t = base;
        // Each variant gets one to three edits: replace a byte with one from `piezas`, erase one
        // to four bytes, or insert a copy of one to twelve bytes taken from elsewhere in the text.
        const int cambios = 1 + static_cast<int>(azar() % 3);
        // Stops when erasing has emptied the text, since `azar() % t.size()` would then divide by
        // zero.
        for (int k = 0; k < cambios && !t.empty(); ++k) {
            const std::size_t pos = azar() % t.size();
            switch (azar() % 3) {
                case 0:
                    t[pos] = piezas[azar() % piezas.size()];
                    break;
                case 1:
                    t.erase(pos, 1 + azar() % 4);
                    break;
                default:
                    t.insert(pos, t.substr(azar() % t.size(), 1 + azar() % 12));
                    break;
            }
        }
        auto r = leer_json<Indice>(t);
        if (!r) {
            // A refusal must always carry a non-empty message.
            EXPECT_FALSE(r.error().mensaje().empty());
            continue;
        }
        ++aceptados;
        // Anything the strict reader accepts must also be valid JSON for nlohmann's parser.
        EXPECT_TRUE(nlohmann::json::accept(t)) << t;
    }
    // At least one acceptance makes sure the check above was reached and is not vacuous.
    EXPECT_GT(aceptados, 0);
}

}  // namespace
}  // namespace vk
