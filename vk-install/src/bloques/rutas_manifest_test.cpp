/*
 * Tests the manifest path rules one case at a time, checking both the context message and the full
 * "context: cause" text, along with the rule that the first bad path in manifest order is the one
 * reported and that an empty list passes.
 */
#include "bloques/rutas_manifest.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Only `path` is checked, so offset, size and hash are left at zero and empty.
std::vector<FileEntry> con_rutas(std::initializer_list<std::string> rutas) {
    std::vector<FileEntry> files;
    for (const auto& r : rutas)
        files.push_back({r, 0, 0, ""});
    return files;
}

TEST(RutasManifest, UnaReglaPorCaso) {
    struct Caso {
        std::string ruta;
        std::string error;  // empty: accepted
    };
    // The accepted cases show what the rules allow: a digit before ":", "." and empty segments,
    // ".." inside a longer segment, ":" past the second character and non-ASCII UTF-8.
    const Caso casos[] = {
        {"", "manifest inseguro: ruta vacía en el manifest"},
        {"/x", R"(manifest inseguro: ruta absoluta/UNC no permitida en el manifest: "/x")"},
        {"\\\\srv\\share\\x",
         R"(manifest inseguro: ruta absoluta/UNC no permitida en el manifest: "\\\\srv\\share\\x")"},
        {"C:\\x",
         R"(manifest inseguro: ruta con letra de unidad no permitida en el manifest: "C:\\x")"},
        {"c:x",
         R"(manifest inseguro: ruta con letra de unidad no permitida en el manifest: "c:x")"},
        {"a/../b", R"(manifest inseguro: componente '..' no permitido en el manifest: "a/../b")"},
        {"..", R"(manifest inseguro: componente '..' no permitido en el manifest: "..")"},
        {"a\\..", R"(manifest inseguro: componente '..' no permitido en el manifest: "a\\..")"},
        // A leading separator is reported as absolute even when ".." follows.
        {"/../x", R"(manifest inseguro: ruta absoluta/UNC no permitida en el manifest: "/../x")"},
        {"1:x", ""},
        {"./a", ""},
        {"a//b", ""},
        {"a/./b", ""},
        {"...x", ""},
        {"a/..b/c..", ""},
        {"ab:c", ""},
        {":x", ""},
        {"Data/sound/\xC3\xA9t\xC3\xA9.pk2", ""},
    };
    for (const auto& c : casos) {
        // A valid "ok.txt" comes first, so each case proves the check reaches entries past the
        // first.
        auto r = validar_rutas_manifest(con_rutas({"ok.txt", c.ruta}));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.ruta << ": " << fmt::format("{:#}", r.error());
        } else {
            ASSERT_FALSE(r) << c.ruta;
            EXPECT_EQ(r.error().mensaje(), "manifest inseguro");
            // "{:#}" prints the context and its cause joined by ": ", while mensaje() holds only
            // the context.
            EXPECT_EQ(fmt::format("{:#}", r.error()), c.error);
        }
    }
}

TEST(RutasManifest, GanaLaPrimeraRutaEnOrdenDelManifest) {
    // The empty path is reported, not "/x", which follows it.
    auto r = validar_rutas_manifest(con_rutas({"ok", "", "/x"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt::format("{:#}", r.error()), "manifest inseguro: ruta vacía en el manifest");

    EXPECT_TRUE(validar_rutas_manifest({}));
}

}  // namespace
}  // namespace vk
