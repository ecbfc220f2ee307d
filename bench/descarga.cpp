// Throughput of the verified download on its own: fetches a list of objects with
// `descargar_con_reintentos`, N at a time on one shared counter, as the block phase does, and
// prints the figures to compare with other download tools on the same objects.
//
//   vk-bench-descarga <base URL> <destination folder> <jobs at once> <list>
//
// <list> holds one object per line in the form "<BLAKE3 hex>  <key>" (the output of a BLAKE3
// checksum tool run in the served folder); every object is pinned to its digest.
#include "origen/descarga.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "origen/http.hpp"
#include "origen/origen.hpp"
#include "plataforma/servicios.hpp"

namespace {

struct Objeto {
    std::string pin;
    std::string key;
};

double segundos_de(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fmt::print(stderr, "uso: vk-bench-descarga <base> <carpeta destino> <a la vez> <lista>\n");
        return 2;
    }
    vk::iniciar_http();
    auto origen = vk::crear_origen(argv[1]);
    if (!origen) {
        fmt::print(stderr, "{:#}\n", origen.error());
        return 1;
    }
    const std::filesystem::path carpeta = argv[2];
    const int a_la_vez = std::max(1, std::atoi(argv[3]));
    std::vector<Objeto> objetos;
    std::ifstream lista(argv[4]);
    for (std::string linea; std::getline(lista, linea);) {
        const auto blanco = linea.find("  ");
        if (blanco == std::string::npos) continue;
        objetos.push_back({linea.substr(0, blanco), linea.substr(blanco + 2)});
    }

    const vk::Servicios servicios = vk::servicios_del_sistema();
    std::atomic<std::uint64_t> contador{0};
    std::atomic<std::size_t> siguiente{0};
    std::atomic<int> fallos{0};
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::thread> hilos;
    for (int h = 0; h < a_la_vez; ++h) {
        hilos.emplace_back([&] {
            for (std::size_t i = siguiente++; i < objetos.size(); i = siguiente++) {
                const Objeto& o = objetos[i];
                vk::Descarga d{.nombre = o.key,
                               .destino = carpeta / o.key,
                               .contador = contador,
                               .pin = o.pin,
                               .tam = std::nullopt};
                auto r = vk::descargar_con_reintentos(*origen, d, vk::Notificador(), servicios);
                if (!r) {
                    fmt::print(stderr, "{:#}\n", r.error());
                    ++fallos;
                }
            }
        });
    }
    for (auto& h : hilos)
        h.join();
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - inicio;

    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    const double bytes = static_cast<double>(contador.load());
    fmt::print(
        "objetos {}  bytes {}  tiempo {:.3f} s  {:.1f} MB/s  cpu {:.2f} s (usuario {:.2f}, "
        "sistema {:.2f})  rss max {:.1f} MiB  fallos {}\n",
        objetos.size(), contador.load(), t.count(), bytes / t.count() / 1e6,
        segundos_de(uso.ru_utime) + segundos_de(uso.ru_stime), segundos_de(uso.ru_utime),
        segundos_de(uso.ru_stime), static_cast<double>(uso.ru_maxrss) / 1024.0, fallos.load());
    return fallos.load() == 0 ? 0 : 1;
}
