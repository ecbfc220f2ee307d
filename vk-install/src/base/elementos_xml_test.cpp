#include "base/elementos_xml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vk {
namespace {

// Every element `nombre` of `xml`, raw, as the readers walk them.
std::vector<std::string> elementos(std::string_view xml, std::string_view nombre) {
    std::vector<std::string> todos;
    std::size_t desde = 0;
    while (auto e = siguiente_elemento(xml, nombre, desde))
        todos.emplace_back(*e);
    return todos;
}

TEST(ElementosXml, SoloEtiquetasExactasYCerradas) {
    const struct {
        std::string_view xml;
        std::vector<std::string> keys;
    } casos[] = {
        {"<Key>a</Key><Key>b/c</Key>", {"a", "b/c"}},
        {"<Key>a</Key><Key>sin cerrar", {"a"}},
        {"<Key id=\"1\">x</Key><key>y</key><Key >z</Key>", {}},
        {"<Key><![CDATA[x]]></Key><Key><i>y</i></Key>", {"<![CDATA[x]]>", "<i>y</i>"}},
        {"<Key></Key>", {""}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(elementos(c.xml, "Key"), c.keys) << c.xml;

    // A walk that finds no closed element leaves its place as it was.
    std::size_t desde = 3;
    EXPECT_FALSE(siguiente_elemento("<a><Key>x", "Key", desde));
    EXPECT_EQ(desde, 3u);
}

// The installer's listing keeps whatever a store sends as text; the publisher reads exactly or
// refuses. Side by side on the same raw texts.
TEST(ElementosXml, DosLecturasDeLasReferencias) {
    const struct {
        std::string_view crudo;
        std::string cinco;
        std::optional<std::string> estricta;
    } casos[] = {
        {"a&amp;b&lt;&gt;&quot;", "a&b<>\"", "a&b<>\""},
        {"&amp;lt;", "&lt;", "&lt;"},
        {"it&#39;s", "it's", "it's"},
        {"it&apos;s", "it&apos;s", "it's"},
        {"&#xF1;&#241;", "&#xF1;&#241;", "ññ"},
        {"&nbsp;", "&nbsp;", std::nullopt},
        {"a & b", "a & b", std::nullopt},
        {"&#0;", "&#0;", std::nullopt},
        {"&#xD800;", "&#xD800;", std::nullopt},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(con_cinco_referencias(c.crudo), c.cinco) << c.crudo;
        EXPECT_EQ(sin_entidades(c.crudo), c.estricta) << c.crudo;
    }
}

}  // namespace
}  // namespace vk
