/*
 * Command-line front end of vk-publish. ejecutar answers a help request found anywhere, then hands
 * the arguments after the first word to one of the orden_* functions, chosen by that word. Each of
 * them checks its arguments through analizar against a Forma and fills an options struct. It then
 * calls the operation (publicar_repo, publicar_binarios, subir_deposito, generar_par,
 * escribir_muestra) and prints its report. Usage errors travel back as the unexpected side of
 * Estado, and ejecutar prints them with kUso and exits 2. A failing operation prints its own error
 * and returns 1.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/confianza.hpp"
#include "base/texto.hpp"
#include "firmar.hpp"
#include "muestra.hpp"
#include "plataforma/servicios.hpp"
#include "publicar_binarios.hpp"
#include "repo.hpp"
#include "subida.hpp"

namespace vk::publicar {
namespace fs = std::filesystem;

namespace {

// Printed on stdout for -h or --help (exit 0), and on stderr with no arguments or after any usage
// error (exit 2); the option names it lists must match the Forma each orden_* passes to analizar.
constexpr std::string_view kUso = R"(uso: vk-publish <orden> [opciones]

Prepara un depósito: una carpeta lista para subir tal cual a un almacén compatible con S3,
con lo que el instalador de Vorn & Kethe descarga.

órdenes:
  repo --game DIR --out DEPOT --version N --key repo.pem
       [--prefix blocks/|d12/blocks/] [--almacen ID] [--block-size BYTES] [--dry-run]
       [--repack]
      Pone los ficheros del juego en un flujo, lo corta en bloques de BYTES (4194304 si no
      se indica) y escribe {prefix}00000000.vkb, ..., {prefix}index.vk y su firma
      {prefix}index.vk.firma. --prefix: blocks/ si no se indica. Con un index.vk anterior en
      DEPOT, cada fichero igual se queda en su sitio, uno cambiado que cabe se reescribe en
      el suyo y el resto va al primer hueco libre o al final: solo cambian los bloques que
      tocan lo cambiado. --repack pone todo de nuevo uno tras otro, ordenado por ruta, sin
      huecos. Dice cuánto descargará un jugador y cuánto espacio libre queda. N no puede ser
      menor que la versión del index.vk de DEPOT, ni igual con otro contenido: el instalador
      no vuelve atrás. Para deshacer una publicación, publica el contenido anterior con la
      versión siguiente.

  binarios --bin DIR --out DEPOT --key ci.pem [--version N] [--dry-run]
      Copia los binarios de DIR (también los de subcarpetas como setting/) a la raíz del
      depósito y escribe binarios.json con sus pines BLAKE3, sus tamaños y su versión, y
      binarios.json.firma. Sin --version: la de binarios.json en DEPOT si nada cambia, si no
      la siguiente. N no puede ser menor que esa versión, ni igual con otro contenido.

  subir DEPOT s3://CUBO/PREFIJO [--endpoint URL] [--region REGION] [--podar]
      Sube el depósito a un almacén compatible con S3 (direcciones de estilo ruta,
      {endpoint}/{cubo}/{clave}, firmadas con AWS Signature V4), en un orden en el que nadie
      ve nunca un manifest firmado sin sus objetos: primero los bloques y binarios, cuatro a
      la vez; luego cada manifest y, tras él, su firma. Se salta lo que el almacén ya tiene
      con el mismo tamaño y contenido, así que repetir una subida cortada completa lo que
      falta. Solo sube los manifests firmados, sus firmas y lo que listan: cualquier otro
      fichero se nombra en un aviso y se queda, y los enlaces simbólicos no se siguen. Si el
      almacén tiene un manifest que falta en el depósito y hay ficheros a su lado (un repo
      cortado), no sube nada. --podar borra después, bajo el prefijo, lo que el depósito ya
      no tiene, nunca un nombre con "." o ".." como tramo, "\" o caracteres de control, y
      no sube nada si el almacén publica un manifest que falta en el depósito.
      --endpoint es https://, o http:// solo hacia 127.0.0.1, [::1] o localhost.
      Credenciales: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY y, si hace falta,
      AWS_SESSION_TOKEN. Región: --region, AWS_REGION o us-east-1. Sin --endpoint, el de AWS
      para esa región.

  keygen DIR [--nombre NOMBRE]
      Genera un par de claves Ed25519: DIR/NOMBRE.pem, la privada (PKCS#8 PEM, solo legible
      por su dueño), y DIR/NOMBRE.pub, la pública en 64 caracteres hexadecimales: el valor
      de VK_CLAVE_REPO o VK_CLAVE_CI al compilar el instalador. NOMBRE: clave si no se indica.
      Nunca sobrescribe.

  muestra-binarios DIR
      Escribe en DIR los binarios de muestra de desarrollo (los que fijan los pines de un
      build de desarrollo).

--dry-run compara con lo que ya hay en DEPOT y lista los bloques o binarios nuevos,
cambiados y quitados (y en repo lo que descargaría un jugador), sin escribir nada; no
necesita --key.

Si subes el depósito con otra herramienta, sube primero los bloques y los binarios, y al
final index.vk, binarios.json y sus .firma (subir lo hace así).

Salida: 0 hecho, 1 error, 2 uso incorrecto.
)";

// Free space, in per cent of the stream, past which the publisher is told about --repack: a
// fifth of every new install is then bytes no file uses.
constexpr std::uint64_t kHuecoParaReempaquetar = 20;

// Carries a message shown before kUso; its presence is what makes ejecutar exit 2 instead of the
// command's own status.
struct ErrorDeUso {
    std::string mensaje;
};

// The exit status of a command, or a usage error to print with the usage text.
using Estado = std::expected<int, ErrorDeUso>;

// Options of one command: the names that take a value and the flags.
struct Forma {
    // Options that take exactly one value; analizar rejects a second use or an empty value.
    std::set<std::string_view> con_valor;
    // Options that take no value; giving one ("--podar=x") is a usage error.
    std::set<std::string_view> banderas;
    // The exact number of positional arguments the command needs; more or fewer is a usage error.
    size_t posicionales;
};

// What analizar accepts: valores holds only options given once with a non-empty value, banderas
// only flags that were set; std::less<> lets both be searched with a string_view.
struct Argumentos {
    std::vector<std::string> posicionales;
    std::map<std::string, std::string, std::less<>> valores;
    std::set<std::string, std::less<>> banderas;

    // A copy of the option's value, or nullopt when it was not given.
    std::optional<std::string> valor(std::string_view nombre) const {
        auto it = valores.find(nombre);
        if (it == valores.end()) return std::nullopt;
        return it->second;
    }
    bool bandera(std::string_view nombre) const { return banderas.contains(nombre); }
};

// The arguments of one command, read by CLI11. What CLI11 would word in English, or leave
// alone, is checked here in the program's words: an unknown option, a value missing or given
// twice, a flag given a value, the number of positionals.
std::expected<Argumentos, ErrorDeUso> analizar(std::span<const std::string_view> args,
                                               const Forma& forma) {
    // A fresh CLI11 parser for each call, so commands never share options.
    CLI::App app;
    app.set_help_flag();  // the help is kUso, asked for anywhere (ejecutar)
    app.allow_extras();   // unknown options are told below
    // Keyed by string_views into forma's sets; CLI11 keeps references to these map values, which
    // stay valid as later entries are inserted.
    std::map<std::string_view, std::vector<std::string>> valores;
    std::map<std::string_view, bool> banderas;
    std::vector<std::string> posicionales;
    for (std::string_view nombre : forma.con_valor) {
        // Zero or one value per use, every use kept: a missing value or a second use is ours
        // to tell.
        app.add_option(std::string(nombre), valores[nombre])
            ->expected(0, 1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
    }
    // disable_flag_override makes CLI11 throw ArgumentMismatch for a flag written with "=value";
    // the handler below words that error.
    for (std::string_view nombre : forma.banderas)
        app.add_flag(std::string(nombre), banderas[nombre])->disable_flag_override();
    // Collects every positional, whatever their number; the count is checked against
    // forma.posicionales after parsing.
    app.add_option("posicionales", posicionales)->expected(0, -1);

    // CLI11 takes the arguments last first.
    std::vector<std::string> al_reves(args.rbegin(), args.rend());
    try {
        app.parse(al_reves);
    } catch (const CLI::ArgumentMismatch& e) {
        // Left to CLI11 with the options above: only a flag given a value ("--dry-run=x").
        for (std::string_view arg : args) {
            // Example: with banderas {"--dry-run"}, the argument "--dry-run=x" starts with the
            // flag and has '=' right after it, giving "--dry-run no lleva valor"; the '=' test
            // keeps a longer name such as "--dry-runx" from matching.
            for (std::string_view bandera : forma.banderas) {
                if (arg.starts_with(bandera) && arg.size() > bandera.size() &&
                    arg[bandera.size()] == '=') {
                    return std::unexpected(ErrorDeUso{fmt::format("{} no lleva valor", bandera)});
                }
            }
        }
        // Any other mismatch keeps CLI11's own message.
        return std::unexpected(ErrorDeUso{e.what()});
    } catch (const CLI::ParseError& e) {
        return std::unexpected(ErrorDeUso{e.what()});
    }
    // allow_extras leaves unknown options here rather than throwing; only the first one is named.
    if (const auto sobran = app.remaining(); !sobran.empty()) {
        return std::unexpected(ErrorDeUso{"opción desconocida: " + sobran.front()});
    }
    Argumentos a;
    for (const auto& [nombre, usos] : valores) {
        // An option with no recorded use was not given and is left out of valores.
        if (usos.empty()) continue;
        // TakeAll keeps each use, so "--out a --out b" arrives as two values and is refused here
        // rather than silently keeping one.
        if (usos.size() > 1) {
            return std::unexpected(ErrorDeUso{fmt::format("{} aparece dos veces", nombre)});
        }
        // expected(0, 1) lets an option appear without a value; an empty first value is reported
        // as a missing one.
        if (usos.front().empty()) {
            return std::unexpected(ErrorDeUso{fmt::format("{} necesita un valor", nombre)});
        }
        a.valores.emplace(std::string(nombre), usos.front());
    }
    for (const auto& [nombre, puesta] : banderas) {
        if (puesta) a.banderas.emplace(nombre);
    }
    a.posicionales = std::move(posicionales);
    // Example: subir expects 2, so "subir DEPOT" fails with "se esperan 2 argumentos"; for a
    // command expecting none, size differs only when there is at least one, so front() exists.
    if (a.posicionales.size() != forma.posicionales) {
        return std::unexpected(ErrorDeUso{
            forma.posicionales == 0 ? fmt::format("argumento de más: {}", a.posicionales.front())
            : forma.posicionales == 1
                ? std::string("se espera 1 carpeta")
                : fmt::format("se esperan {} argumentos", forma.posicionales)});
    }
    return a;
}

// Accepts only a whole text of decimal digits that fits in 64 bits: "4194304" gives 4194304; "4M"
// stops at 'M', "-1" and "" fail, and a value past 2^64−1 fails with result_out_of_range.
std::expected<std::uint64_t, ErrorDeUso> numero(std::string_view opcion, std::string_view texto) {
    std::uint64_t n = 0;
    auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (texto.empty() || ec != std::errc() || fin != texto.data() + texto.size() ||
        texto.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(ErrorDeUso{
            fmt::format("{} debe ser un número entero sin signo, no \"{}\"", opcion, texto)});
    }
    return n;
}

// The value of a required option, or the usage error "falta <name>" when it was not given.
std::expected<std::string, ErrorDeUso> obligatoria(const Argumentos& a, std::string_view nombre) {
    if (auto v = a.valor(nombre)) return *v;
    return std::unexpected(ErrorDeUso{fmt::format("falta {}", nombre)});
}

// Divides by 1024 until the value is below 1024 or the unit is TiB: 4194304 gives "4.0 MiB", 1024
// gives "1.0 KiB", 1023 stays "1023 B" with no decimals.
std::string tam_legible(std::uint64_t bytes) {
    constexpr const char* kUnidades[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    size_t u = 0;
    while (v >= 1024 && u + 1 < std::size(kUnidades)) {
        v /= 1024;
        ++u;
    }
    return u == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.1f} {}", v, kUnidades[u]);
}

std::string_view palabra(Cambio c) {
    switch (c) {
        case Cambio::nuevo:
            return "nuevo";
        case Cambio::cambiado:
            return "cambiado";
        case Cambio::igual:
            return "igual";
        case Cambio::quitado:
            return "quitado";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// One summary line with the four counts of contar over the report's objects.
std::string recuento(const Informe& inf, std::string_view que) {
    const Recuento r = contar(inf.objetos);
    return fmt::format("{}: nuevos {}, cambiados {}, iguales {}, quitados {}", que, r.nuevos,
                       r.cambiados, r.iguales, r.quitados);
}

// The lines common to both commands: the dry run's list, the manifest, the key, the notes.
void imprimir_informe(const Informe& inf, const fs::path& deposito, std::string_view que,
                      std::string_view rol, const ClavePublica& clave_del_build,
                      std::string_view variable) {
    // A report that was not signed is printed as a dry run, listing only objects that are new,
    // changed or removed.
    if (!inf.firmado) {
        fmt::print("simulacro: no se ha escrito nada en {}\n", deposito.string());
        for (const auto& o : inf.objetos) {
            if (o.cambio != Cambio::igual) fmt::print("  {:<9} {}\n", palabra(o.cambio), o.key);
        }
        fmt::print("{} {}\n", inf.key_manifest,
                   inf.manifest_cambia ? "cambiaría" : "quedaría igual");
    }
    fmt::print("{}\n", recuento(inf, que));
    if (inf.firmado) {
        fmt::print("{}: {}\n", inf.key_manifest,
                   inf.manifest_cambia ? "escrito y firmado" : "sin cambios");
        // Compares the key that signed with the one built into this program; on a mismatch the
        // line names the define an installer must be built with to accept it.
        if (inf.clave == clave_del_build) {
            fmt::print("firmado con la clave {} (la {} de este build)\n", a_hex(inf.clave), rol);
        } else {
            fmt::print(
                "firmado con la clave {}: NO es la {} de este build; un instalador la aceptará "
                "solo si se compiló con {}={}\n",
                a_hex(inf.clave), rol, variable, a_hex(inf.clave));
        }
    }
    for (const auto& a : inf.avisos)
        fmt::print(stderr, "aviso: {}\n", a);
}

// What a player of the previous release downloads, and the free space the stable layout keeps.
void imprimir_descarga_y_hueco(const Informe& inf) {
    // A player of the previous release fetches exactly the new and changed blocks.
    const Recuento r = contar(inf.objetos);
    fmt::print("{} un jugador de la versión anterior: {} bloques, {} bytes ({})\n",
               inf.firmado ? "descarga" : "descargaría", r.nuevos + r.cambiados, inf.bytes_a_bajar,
               tam_legible(inf.bytes_a_bajar));
    // Integer per cent, rounded down, with flujo 0 guarded against division: 30 MiB free of a 120
    // MiB stream gives 25, at or past 20, so the --repack warning follows.
    const std::uint64_t pct = inf.flujo == 0 ? 0 : inf.libre * 100 / inf.flujo;
    fmt::print("espacio libre: {} bytes ({}, {} % de {})\n", inf.libre, tam_legible(inf.libre), pct,
               tam_legible(inf.flujo));
    if (inf.libre > 0 && pct >= kHuecoParaReempaquetar) {
        fmt::print(stderr,
                   "aviso: el {} % del flujo es espacio libre; --repack lo dispone de nuevo sin "
                   "huecos (los jugadores descargarán casi todo una vez)\n",
                   pct);
    }
}

// Truncated to whole milliseconds before formatting: 1234 ms prints "1.23 s".
std::string duracion(const Reloj& reloj, Reloj::Instante desde) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(reloj.ahora() - desde).count();
    return fmt::format("{:.2f} s", static_cast<double>(ms) / 1000.0);
}

// --game, --out and --version are required; --prefix, --almacen and --block-size only override
// OpcionesRepo's defaults when given.
Estado orden_repo(std::span<const std::string_view> args, const Reloj& reloj) {
    auto a = analizar(
        args, {{"--game", "--out", "--prefix", "--version", "--almacen", "--block-size", "--key"},
               {"--dry-run", "--repack"},
               0});
    if (!a) return std::unexpected(a.error());
    OpcionesRepo o;
    o.simulacro = a->bandera("--dry-run");
    o.reempaquetar = a->bandera("--repack");
    auto juego = obligatoria(*a, "--game");
    auto salida = obligatoria(*a, "--out");
    auto version = obligatoria(*a, "--version");
    if (!juego) return std::unexpected(juego.error());
    if (!salida) return std::unexpected(salida.error());
    if (!version) return std::unexpected(version.error());
    o.juego = *juego;
    o.deposito = *salida;
    auto v = numero("--version", *version);
    if (!v) return std::unexpected(v.error());
    o.version = *v;
    if (auto p = a->valor("--prefix")) o.prefijo = *p;
    if (auto al = a->valor("--almacen")) o.almacen = *al;
    if (auto t = a->valor("--block-size")) {
        auto n = numero("--block-size", *t);
        if (!n) return std::unexpected(n.error());
        o.tam_bloque = *n;
    }
    // A dry run writes and signs nothing, so --key is demanded only otherwise.
    if (!o.simulacro) {
        auto k = obligatoria(*a, "--key");
        if (!k) return std::unexpected(k.error());
        o.clave = *k;
    }

    const auto inicio = reloj.ahora();
    auto ultimo = inicio;
    // Prints at most one line every 2 seconds; calls within 2 seconds of the start print nothing,
    // and a total of 0 shows as 100 %.
    auto progreso = [&](std::uint64_t hechos, std::uint64_t total) {
        const auto ahora = reloj.ahora();
        if (ahora - ultimo < std::chrono::seconds(2)) return;
        ultimo = ahora;
        fmt::print(stderr, "  leídos {} de {} ({} %)\n", tam_legible(hechos), tam_legible(total),
                   total == 0 ? 100 : hechos * 100 / total);
    };
    auto inf = publicar_repo(o, progreso);
    if (!inf) {
        fmt::print(stderr, "vk-publish repo: {:#}\n", inf.error());
        return 1;
    }
    // The block count excludes objects marked as removed, which the report also lists.
    fmt::print("{}: {} ficheros, {} bytes ({}) en {} bloques de hasta {} bytes, versión {}\n",
               inf->key_manifest, inf->ficheros, inf->bytes, tam_legible(inf->bytes),
               inf->objetos.size() - contar(inf->objetos).quitados, o.tam_bloque, o.version);
    imprimir_informe(*inf, o.deposito, "bloques", "clave del repo", clave_repo(), "VK_CLAVE_REPO");
    imprimir_descarga_y_hueco(*inf);
    fmt::print("hecho en {}\n", duracion(reloj, inicio));
    return 0;
}

// --version is optional here: when absent o.version keeps its default and the choice is left to
// publicar_binarios.
Estado orden_binarios(std::span<const std::string_view> args, const Reloj& reloj) {
    auto a = analizar(args, {{"--bin", "--out", "--key", "--version"}, {"--dry-run"}, 0});
    if (!a) return std::unexpected(a.error());
    OpcionesBinarios o;
    o.simulacro = a->bandera("--dry-run");
    if (auto version = a->valor("--version")) {
        auto v = numero("--version", *version);
        if (!v) return std::unexpected(v.error());
        o.version = *v;
    }
    auto bin = obligatoria(*a, "--bin");
    auto salida = obligatoria(*a, "--out");
    if (!bin) return std::unexpected(bin.error());
    if (!salida) return std::unexpected(salida.error());
    o.bin = *bin;
    o.deposito = *salida;
    if (!o.simulacro) {
        auto k = obligatoria(*a, "--key");
        if (!k) return std::unexpected(k.error());
        o.clave = *k;
    }
    const auto inicio = reloj.ahora();
    auto inf = publicar_binarios(o);
    if (!inf) {
        fmt::print(stderr, "vk-publish binarios: {:#}\n", inf.error());
        return 1;
    }
    fmt::print("binarios.json: {} binarios, {} bytes ({})\n", inf->ficheros, inf->bytes,
               tam_legible(inf->bytes));
    imprimir_informe(*inf, o.deposito, "binarios", "clave del CI", clave_ci(), "VK_CLAVE_CI");
    fmt::print("hecho en {}\n", duracion(reloj, inicio));
    return 0;
}

Estado orden_subir(std::span<const std::string_view> args, const Reloj& reloj) {
    auto a = analizar(args, {{"--endpoint", "--region"}, {"--podar"}, 2});
    if (!a) return std::unexpected(a.error());
    const auto entorno = entorno_del_proceso();
    OpcionesSubida o;
    o.deposito = a->posicionales[0];
    o.podar = a->bandera("--podar");
    auto destino =
        destino_de(a->posicionales[1], a->valor("--endpoint"), a->valor("--region"), entorno);
    // A bad destination, endpoint or region is a usage error (exit 2); missing credentials below
    // are an operation error (exit 1).
    if (!destino) return std::unexpected(ErrorDeUso{destino.error().mensaje()});
    o.destino = std::move(*destino);
    auto cred = credenciales_de(entorno);
    if (!cred) {
        fmt::print(stderr, "vk-publish subir: {:#}\n", cred.error());
        return 1;
    }
    o.credenciales = std::move(*cred);

    const auto inicio = reloj.ahora();
    auto ultimo = inicio;
    // The lock lets progreso run from several uploads at once without interleaving output or
    // racing on ultimo.
    std::mutex m;
    auto progreso = [&](std::uint64_t bytes, std::uint64_t total, size_t objetos,
                        size_t objetos_total) {
        std::lock_guard l(m);
        const auto ahora = reloj.ahora();
        // Throttled to one line per second, except that the call reporting the last object always
        // prints.
        if (ahora - ultimo < std::chrono::seconds(1) && objetos < objetos_total) return;
        ultimo = ahora;
        fmt::print(stderr, "  subidos {} de {} ({} %), {} de {} objetos\n", tam_legible(bytes),
                   tam_legible(total), total == 0 ? 100 : bytes * 100 / total, objetos,
                   objetos_total);
    };
    const auto servicios = servicios_del_sistema();
    auto inf = subir_deposito(o, servicios, progreso);
    if (!inf) {
        fmt::print(stderr, "vk-publish subir: {:#}\n", inf.error());
        return 1;
    }
    fmt::print("s3://{}/{} en {}: subidos {} ({} bytes, {}), iguales {}, borrados {}\n",
               o.destino.cubo, o.destino.prefijo, o.destino.endpoint, inf->subidos,
               inf->bytes_subidos, tam_legible(inf->bytes_subidos), inf->iguales, inf->borrados);
    // Each manifest named here was uploaded after the objects it lists.
    for (const auto& mk : inf->manifests)
        fmt::print("{}: en su sitio, tras sus objetos\n", mk);
    for (const auto& av : inf->avisos)
        fmt::print(stderr, "aviso: {}\n", av);
    fmt::print("hecho en {}\n", duracion(reloj, inicio));
    return 0;
}

// The name must be a bare file name: empty, ".", ".." or anything with '/' or '\' such as "../x"
// is refused before any file is made.
Estado orden_keygen(std::span<const std::string_view> args) {
    auto a = analizar(args, {{"--nombre"}, {}, 1});
    if (!a) return std::unexpected(a.error());
    const std::string nombre = a->valor("--nombre").value_or("clave");
    if (nombre.empty() || nombre.find_first_of("/\\") != std::string::npos || nombre == "." ||
        nombre == "..") {
        return std::unexpected(ErrorDeUso{"--nombre debe ser un nombre de fichero sin carpetas"});
    }
    const fs::path carpeta = a->posicionales[0];
    auto pub = generar_par(carpeta, nombre);
    if (!pub) {
        fmt::print(stderr, "vk-publish keygen: {:#}\n", pub.error());
        return 1;
    }
    // The public key goes alone to stdout so it can be captured; the paths go to stderr.
    fmt::print("{}\n", a_hex(*pub));
    fmt::print(stderr,
               "clave privada: {} (guárdala fuera del repositorio)\n"
               "clave pública: {} (-DVK_CLAVE_REPO=... o -DVK_CLAVE_CI=... al compilar)\n",
               (carpeta / (nombre + ".pem")).string(), (carpeta / (nombre + ".pub")).string());
    return 0;
}

// Takes only the destination folder, with no options.
Estado orden_muestra(std::span<const std::string_view> args) {
    auto a = analizar(args, {{}, {}, 1});
    if (!a) return std::unexpected(a.error());
    const fs::path carpeta = a->posicionales[0];
    if (auto r = escribir_muestra(carpeta); !r) {
        fmt::print(stderr, "vk-publish muestra-binarios: {:#}\n", r.error());
        return 1;
    }
    fmt::print("{} binarios de muestra en {}\n", kNombresDeMuestra.size(), carpeta.string());
    return 0;
}

}  // namespace

// Checks every argument for -h or --help before dispatching, so help wins wherever it appears,
// even where an option value would go.
int ejecutar(std::span<const std::string_view> args, const Reloj& reloj) {
    if (args.empty()) {
        fmt::print(stderr, "{}", kUso);
        return 2;
    }
    const std::string_view orden = args[0];
    const auto resto = args.subspan(1);
    for (std::string_view a : args) {
        if (a == "-h" || a == "--help") {
            fmt::print("{}", kUso);
            return 0;
        }
    }
    // Stays the unknown-command error unless one of the names below matches; at most one can.
    Estado estado = std::unexpected(ErrorDeUso{fmt::format("orden desconocida: {}", orden)});
    if (orden == "repo") estado = orden_repo(resto, reloj);
    if (orden == "binarios") estado = orden_binarios(resto, reloj);
    if (orden == "subir") estado = orden_subir(resto, reloj);
    if (orden == "keygen") estado = orden_keygen(resto);
    if (orden == "muestra-binarios") estado = orden_muestra(resto);
    if (!estado) {
        // The message, a blank line and then the full usage text, all on stderr.
        fmt::print(stderr, "vk-publish: {}\n\n{}", estado.error().mensaje, kUso);
        return 2;
    }
    return *estado;
}

}  // namespace vk::publicar
