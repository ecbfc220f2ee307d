// vk-empaquetar-ui: compiles the page's files into the program.
//
//   vk-empaquetar-ui <ui folder> <output .cpp> <function name> <key>...
//
// Each key ("/index.html", "/img/medallon.png", ...) names a file under the ui folder. Every
// file becomes one brotli stream with a 22-bit window; each script gets the Content Security
// Policy source expression of its SHA-256 ("'sha256-<Base64>'"), and each HTML page the list
// of expressions of its inline scripts. The output defines `const vk::Paquete& <function>()`
// (see paquete/paquete.hpp). A missing or unreadable file stops the build with its name.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kVentanaBrotli = 22;

std::optional<std::string> leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return s.str();
}

bool termina_en(std::string_view s, std::string_view fin) {
    return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

std::string fuente_sha256(std::string_view datos) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    EVP_Digest(datos.data(), datos.size(), digest, &largo, EVP_sha256(), nullptr);
    std::string b64(4 * ((largo + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                            static_cast<int>(largo));
    b64.resize(static_cast<size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::optional<std::string> comprimir(std::string_view datos, BrotliEncoderMode modo) {
    size_t capacidad = BrotliEncoderMaxCompressedSize(datos.size());
    if (capacidad == 0) capacidad = datos.size() + 1024;
    std::string salida(capacidad, '\0');
    size_t largo = salida.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kVentanaBrotli, modo, datos.size(),
                               reinterpret_cast<const uint8_t*>(datos.data()), &largo,
                               reinterpret_cast<uint8_t*>(salida.data()))) {
        return std::nullopt;
    }
    salida.resize(largo);
    return salida;
}

std::string minusculas(std::string_view s) {
    std::string r(s);
    std::ranges::transform(r, r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

// The bodies of the page's inline scripts: every <script> element without a src attribute.
std::vector<std::string> scripts_en_linea(std::string_view html) {
    const std::string bajo = minusculas(html);
    std::vector<std::string> cuerpos;
    size_t pos = 0;
    while ((pos = bajo.find("<script", pos)) != std::string::npos) {
        size_t fin_etiqueta = bajo.find('>', pos);
        if (fin_etiqueta == std::string::npos) break;
        std::string_view atributos =
            std::string_view(bajo).substr(pos + 7, fin_etiqueta - (pos + 7));
        bool con_src = false;
        for (size_t i = atributos.find("src"); i != std::string_view::npos;
             i = atributos.find("src", i + 1)) {
            bool antes = i == 0 || std::isspace(static_cast<unsigned char>(atributos[i - 1]));
            bool despues = i + 3 == atributos.size() || atributos[i + 3] == '=' ||
                           std::isspace(static_cast<unsigned char>(atributos[i + 3]));
            con_src = con_src || (antes && despues);
        }
        size_t cierre = bajo.find("</script", fin_etiqueta);
        if (cierre == std::string::npos) break;
        if (!con_src)
            cuerpos.emplace_back(html.substr(fin_etiqueta + 1, cierre - fin_etiqueta - 1));
        pos = cierre;
    }
    return cuerpos;
}

// A C++ string literal of arbitrary bytes, split into lines of adjacent literals.
std::string literal(std::string_view datos) {
    std::string s = "\n    \"";
    size_t en_linea = 0;
    bool octal_previo = false;
    for (unsigned char c : datos) {
        if (en_linea >= 100) {
            s += "\"\n    \"";
            en_linea = 0;
            octal_previo = false;
        }
        bool imprimible = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?';
        // A digit right after an octal escape would extend it: escape it too.
        if (imprimible && !(octal_previo && c >= '0' && c <= '7')) {
            s += static_cast<char>(c);
            en_linea += 1;
            octal_previo = false;
        } else {
            s += fmt::format("\\{:o}", c);
            en_linea += 4;
            octal_previo = true;
        }
    }
    return s + "\"";
}

struct Entrada {
    std::string clave;
    size_t tamano = 0;
    std::string brotli;
    std::string hash_script;
    std::vector<std::string> hashes_en_linea;
};

BrotliEncoderMode modo_para(std::string_view clave) {
    if (termina_en(clave, ".ttf")) return BROTLI_MODE_FONT;
    for (std::string_view ext : {".html", ".css", ".js", ".json", ".txt"}) {
        if (termina_en(clave, ext)) return BROTLI_MODE_TEXT;
    }
    return BROTLI_MODE_GENERIC;
}

std::string generar(const std::vector<Entrada>& entradas, std::string_view funcion) {
    std::string s =
        "// Generated by vk-empaquetar-ui from the page's files: do not edit.\n"
        "#include \"paquete/paquete.hpp\"\n\n"
        "namespace vk {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    for (size_t i = 0; i < entradas.size(); ++i) {
        s += fmt::format(
            "// {} ({} bytes, {} compressed)\nconstexpr std::string_view kDatos{} ={}sv;\n",
            entradas[i].clave, entradas[i].tamano, entradas[i].brotli.size(), i,
            literal(entradas[i].brotli));
        if (!entradas[i].hashes_en_linea.empty()) {
            s += fmt::format("constexpr std::string_view kEnLinea{}[] = {{\n", i);
            for (const std::string& h : entradas[i].hashes_en_linea)
                s += fmt::format("    \"{}\",\n", h);
            s += "};\n";
        }
        s += "\n";
    }
    s += "constexpr EntradaPaquete kEntradas[] = {\n";
    for (size_t i = 0; i < entradas.size(); ++i) {
        const Entrada& e = entradas[i];
        std::string en_linea = e.hashes_en_linea.empty() ? "{}" : fmt::format("kEnLinea{}", i);
        s += fmt::format("    {{\"{}\", kDatos{}, {}, \"{}\", {}}},\n", e.clave, i, e.tamano,
                         e.hash_script, en_linea);
    }
    s += "};\n\nconstexpr std::string_view kHashesScripts[] = {\n";
    bool alguno = false;
    for (const Entrada& e : entradas) {
        if (e.hash_script.empty()) continue;
        s += fmt::format("    \"{}\",\n", e.hash_script);
        alguno = true;
    }
    if (!alguno) s += "    \"\",\n";  // an array needs one element; an empty hash is skipped
    s += "};\n\n}  // namespace\n\n";
    s += fmt::format(
        "const Paquete& {}() {{\n"
        "    static const Paquete paquete{{kEntradas, std::span(kHashesScripts).first({})}};\n"
        "    return paquete;\n}}\n\n}}  // namespace vk\n",
        funcion, alguno ? "std::size(kHashesScripts)" : "0");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fmt::print(stderr,
                   "uso: vk-empaquetar-ui <carpeta ui> <salida.cpp> <función> <clave>...\n");
        return 2;
    }
    const fs::path carpeta = argv[1];
    const fs::path salida = argv[2];
    const std::string_view funcion = argv[3];

    std::vector<Entrada> entradas;
    std::vector<std::string> faltan;
    for (int i = 4; i < argc; ++i) {
        std::string clave = argv[i];
        if (!clave.starts_with('/')) {
            fmt::print(stderr, "vk-empaquetar-ui: la clave «{}» debe empezar por «/»\n", clave);
            return 2;
        }
        fs::path archivo = carpeta / clave.substr(1);
        auto datos = leer(archivo);
        if (!datos) {
            faltan.push_back(archivo.string());
            continue;
        }
        Entrada e;
        e.clave = clave;
        e.tamano = datos->size();
        auto comprimido = comprimir(*datos, modo_para(clave));
        if (!comprimido) {
            fmt::print(stderr, "vk-empaquetar-ui: {}: brotli no pudo comprimir\n",
                       archivo.string());
            return 1;
        }
        e.brotli = std::move(*comprimido);
        if (termina_en(clave, ".js")) e.hash_script = fuente_sha256(*datos);
        if (termina_en(clave, ".html")) {
            for (const std::string& cuerpo : scripts_en_linea(*datos)) {
                e.hashes_en_linea.push_back(fuente_sha256(cuerpo));
            }
        }
        entradas.push_back(std::move(e));
    }
    if (!faltan.empty()) {
        for (const std::string& f : faltan) {
            fmt::print(stderr, "vk-empaquetar-ui: falta una entrada del paquete de la página: {}\n",
                       f);
        }
        return 1;
    }

    const std::string fuente = generar(entradas, funcion);
    // Rewrite only on change, so an unchanged page does not rebuild the program.
    if (leer(salida) == fuente) return 0;
    fs::path temporal = salida;
    temporal += ".tmp";
    {
        std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
        f << fuente;
        if (!f.flush()) {
            fmt::print(stderr, "vk-empaquetar-ui: no se pudo escribir {}\n", temporal.string());
            return 1;
        }
    }
    std::error_code ec;
    fs::rename(temporal, salida, ec);
    if (ec) {
        fmt::print(stderr, "vk-empaquetar-ui: {}: {}\n", salida.string(), ec.message());
        return 1;
    }
    return 0;
}
