/*
 * Checks the exact text json_indentado produces for both overloads. With nlohmann::json the
 * members are sorted by bytes at every level; with ordered_json they keep insertion order. It also
 * checks the escaping of quotes, backslashes and control characters, and the compact form of an
 * empty object.
 */
#include "base/json_escritura.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(JsonEscritura, MiembrosOrdenadosPorBytesEnTodosLosNiveles) {
    nlohmann::json j = nlohmann::json::object();
    j["cliente"] = "hd";
    j["Zeta"] = 1;
    j["\xC3\xA9"] = "é";  // non-ASCII sorts after ASCII, byte-wise
    j["anidado"] = {{"b", nlohmann::json::array()}, {"a", nlohmann::json::object()}};
    EXPECT_EQ(json_indentado(j),
              "{\n"
              "  \"Zeta\": 1,\n"
              "  \"anidado\": {\n"
              "    \"a\": {},\n"
              "    \"b\": []\n"
              "  },\n"
              "  \"cliente\": \"hd\",\n"
              "  \"\xC3\xA9\": \"é\"\n"
              "}");
}

TEST(JsonEscritura, OrdenDeInsercionYEscapes) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["z"] = "comillas \" barra \\ salto \n tab \t control \x01 ñ / \x7f";
    j["a"] = nlohmann::ordered_json::array({1, true, nullptr});
    // The lone 0xFF is ill-formed UTF-8 and comes out as the three bytes of U+FFFD.
    j["mal"] = "x\xFFy";
    EXPECT_EQ(json_indentado(j),
              "{\n"
              "  \"z\": \"comillas \\\" barra \\\\ salto \\n tab \\t control \\u0001 ñ / \x7f\",\n"
              "  \"a\": [\n"
              "    1,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"mal\": \"x\xEF\xBF\xBDy\"\n"
              "}");
    // An empty object stays on one line with no trailing newline.
    EXPECT_EQ(json_indentado(nlohmann::json::object()), "{}");
}

}  // namespace
}  // namespace vk
