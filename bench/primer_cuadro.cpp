// Process start to first frame, side by side: runs each program in turn, several rounds,
// timing from just before it is started to the line "primer cuadro" on its stderr, then
// ends it. Prints min / median / max per program and the ratio of the medians to the first
// (the floor). Needs a display (run it through tests/ventana/con_pantalla.sh).
//
//   vk-bench-primer-cuadro <rounds> <floor program> <program> [<program>...]
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

// Milliseconds from start to the first-frame line, or nullopt after 30 s or an early exit.
std::optional<double> una_vez(const std::string& programa) {
    int tubo[2];
    if (pipe(tubo) != 0) return std::nullopt;
    const auto inicio = Reloj::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(tubo[1], STDERR_FILENO);
        close(tubo[0]);
        close(tubo[1]);
        setenv("VK_DEPURAR", "1", 1);
        execl(programa.c_str(), programa.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(tubo[1]);
    std::optional<double> ms;
    std::string visto;
    char buf[4096];
    const auto limite = inicio + std::chrono::seconds(30);
    while (!ms && Reloj::now() < limite) {
        pollfd p{tubo[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(tubo[0], buf, sizeof buf);
        if (n <= 0) break;
        visto.append(buf, static_cast<size_t>(n));
        if (visto.find("primer cuadro") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count();
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(tubo[0]);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fmt::print(stderr, "uso: vk-bench-primer-cuadro <rondas> <suelo> <programa>...\n");
        return 2;
    }
    const int rondas = std::max(1, std::atoi(argv[1]));
    std::vector<std::string> programas(argv + 2, argv + argc);
    std::vector<std::vector<double>> tiempos(programas.size());
    una_vez(programas[0]);  // warm the caches once; not counted
    for (int r = 0; r < rondas; ++r) {
        for (size_t i = 0; i < programas.size(); ++i) {
            auto ms = una_vez(programas[i]);
            if (!ms) {
                fmt::print(stderr, "{}: no first frame\n", programas[i]);
                return 1;
            }
            tiempos[i].push_back(*ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    fmt::print("process start -> first frame, {} runs each (ms)\n", rondas);
    fmt::print("{:<40} {:>8} {:>8} {:>8} {:>7}\n", "program", "min", "median", "max", "x floor");
    double suelo = 0;
    for (size_t i = 0; i < programas.size(); ++i) {
        auto& t = tiempos[i];
        std::ranges::sort(t);
        const double mediana =
            t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
        if (i == 0) suelo = mediana;
        std::string nombre = programas[i].substr(programas[i].find_last_of('/') + 1);
        fmt::print("{:<40} {:>8.0f} {:>8.0f} {:>8.0f} {:>7.2f}\n", nombre, t.front(), mediana,
                   t.back(), mediana / suelo);
    }
    return 0;
}
