/*
 * Tests the header reader and its helpers. They cover reason-phrase formatting, case-insensitive
 * lookup, Content-Length parsing at the 64-bit edge, and a table of line sequences fed to
 * LectorCabeceras. Each table case gives the lines as libcurl would deliver them and the expected
 * final status, headers, and the index of the line that completed the response.
 */
#include "origen/cabeceras.hpp"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(Cabeceras, TextoDeEstadoConSuFrase) {
    // 299 and 599 are absent from the phrase table, so only the number comes back.
    const std::pair<int, const char*> casos[] = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {206, "206 Partial Content"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599"},
        {299, "299"},
    };
    for (const auto& [estado, texto] : casos)
        EXPECT_EQ(texto_estado_http(estado), texto);
}

TEST(Cabeceras, BusquedaSinMayusculasYLargoAnunciado) {
    Cabeceras c;
    c.agregar("ETag", "\"uno\"");
    // The two names differ only in case, so lookup must return the one added first.
    c.agregar("etag", "\"dos\"");
    EXPECT_EQ(c.buscar("ETAG"), "\"uno\"");
    EXPECT_FALSE(c.buscar("E-Tag"));

    // 18446744073709551615 is the largest uint64_t. One more overflows and must give nullopt
    // rather than wrap.
    const std::pair<const char*, std::optional<std::uint64_t>> largos[] = {
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"+5", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [valor, largo] : largos) {
        Cabeceras l;
        l.agregar("content-length", valor);
        EXPECT_EQ(largo_anunciado(l), largo) << valor;
    }
    EXPECT_FALSE(largo_anunciado(Cabeceras()));
}

// The lines of one transfer as libcurl hands them over, and what the reader keeps.
struct Caso {
    const char* que;
    bool sigue_redirecciones;
    std::vector<std::string_view> lineas;
    int estado;                                                  // 0: no final response
    std::vector<std::pair<std::string, std::string>> cabeceras;  // of the final response
    std::size_t linea_final;  // the index of the line that completed it
};

TEST(LectorCabeceras, GuardaSoloLaRespuestaFinal) {
    // The cases cover skipped 1xx blocks, followed and unfollowed redirects, 304 and Location-less
    // 3xx being final, folding and trimming, trailers after the final block, and a transfer cut
    // off before its blank line.
    const Caso casos[] = {
        {"una respuesta",
         true,
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"},
         200,
         {{"Content-Length", "3"}},
         2},
        {"100 Continue antes",
         true,
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 404 Not Found\r\n", "X: y\r\n", "\r\n"},
         404,
         {{"X", "y"}},
         4},
        {"redirección seguida",
         true,
         {"HTTP/1.1 302 Found\r\n", "location: /b\r\n", "\r\n", "HTTP/2 200\r\n", "\r\n"},
         200,
         {},
         4},
        {"redirección sin seguir",
         false,
         {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n"},
         302,
         {{"Location", "/b"}},
         2},
        {"304 con Location es final",
         true,
         {"HTTP/1.1 304 Not Modified\r\n", "Location: /b\r\n", "\r\n"},
         304,
         {{"Location", "/b"}},
         2},
        {"3xx sin Location es final", true, {"HTTP/1.1 301 Moved\r\n", "\r\n"}, 301, {}, 1},
        {"línea plegada, blancos y línea sin dos puntos",
         true,
         {"HTTP/1.1 200 OK\r\n", "A:  uno \t\r\n", " \t dos\r\n", "basura\r\n", "B:\r\n", "\r\n"},
         200,
         {{"A", "uno dos"}, {"B", ""}},
         5},
        {"los trailers no cuentan",
         true,
         {"HTTP/1.1 200 OK\r\n", "\r\n", "Trailer: x\r\n", "\r\n"},
         200,
         {},
         1},
        {"sin línea en blanco no hay respuesta",
         true,
         {"HTTP/1.1 200 OK\r\n", "A: b\r\n"},
         0,
         {},
         0},
    };
    for (const Caso& c : casos) {
        LectorCabeceras lector(c.sigue_redirecciones);
        std::optional<std::size_t> completa;
        for (std::size_t i = 0; i < c.lineas.size(); ++i) {
            // completa records the index of the line for which leer returned true. A second true
            // fails the case, which checks the once-only rule.
            if (lector.leer(c.lineas[i])) {
                EXPECT_FALSE(completa) << c.que << ": completa dos veces";
                completa = i;
            }
        }
        // estado 0 marks a case with no completed response. final() must stay empty, and the other
        // expected fields go unchecked.
        if (c.estado == 0) {
            EXPECT_FALSE(lector.final()) << c.que;
            continue;
        }
        ASSERT_TRUE(lector.final()) << c.que;
        EXPECT_EQ(completa, c.linea_final) << c.que;
        EXPECT_EQ(lector.final()->estado, c.estado) << c.que;
        // Comparing todas() checks order, the original name case and the trimmed values in one
        // step.
        EXPECT_EQ(lector.final()->cabeceras.todas(), c.cabeceras) << c.que;
    }
}

}  // namespace
}  // namespace vk
