#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "plataforma/procesos.hpp"

extern char** environ;

namespace vk {
namespace {

Error error_numero(int numero) {
    return error_del_sistema(std::error_code(numero, std::system_category()));
}

// The file that exec would run for `programa`: a name with a slash as it is, a bare name
// looked up in PATH (or the system's default search path when PATH is unset), like execvp,
// except that an empty or relative element of PATH is skipped: execvp would look in the
// current folder there, where anyone may have put a program of that name.
Resultado<std::string> resolver_programa(const std::filesystem::path& programa) {
    const std::string nombre = programa.native();
    if (nombre.empty()) return fallo(error_numero(ENOENT));
    if (nombre.find('/') != std::string::npos) return nombre;
    const char* variable = std::getenv("PATH");
    const std::string rutas = variable != nullptr ? variable : "/bin:/usr/bin";
    int primer_error = ENOENT;
    std::size_t inicio = 0;
    while (true) {
        std::size_t fin = rutas.find(':', inicio);
        std::string carpeta = rutas.substr(inicio, fin == std::string::npos ? fin : fin - inicio);
        std::string candidato = carpeta + "/" + nombre;
        struct stat datos {};
        if (carpeta.starts_with('/') && ::stat(candidato.c_str(), &datos) == 0 &&
            S_ISREG(datos.st_mode)) {
            if (::access(candidato.c_str(), X_OK) == 0) return candidato;
            primer_error = EACCES;
        }
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return fallo(error_numero(primer_error));
}

// argv for exec: the program as given, then the arguments. The pointers live as long as the
// strings they point into.
std::vector<char*> armar_argv(const std::string& cero, std::span<const std::string> argumentos) {
    std::vector<char*> argv;
    argv.reserve(argumentos.size() + 2);
    argv.push_back(const_cast<char*>(cero.c_str()));
    for (const std::string& a : argumentos)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// What follows runs in the forked children, where only async-signal-safe calls are allowed:
// no allocation, no locks, no stdio.

[[noreturn]] void informar_y_salir(int tubo) {
    int numero = errno;
    // A short or failed write leaves the parent with "started": nothing better can be done here.
    [[maybe_unused]] ssize_t n = ::write(tubo, &numero, sizeof numero);
    ::_exit(127);
}

// Closes every descriptor from 3 up except `conservar`, so the new program holds only the
// standard streams (and, until exec succeeds, the close-on-exec error pipe).
void cerrar_heredados(int conservar, int limite) {
    auto cerrar_tramo = [limite](unsigned desde, unsigned hasta) {
        if (desde > hasta) return;
        if (::close_range(desde, hasta, 0) == 0) return;
        for (unsigned fd = desde; fd <= hasta && fd < static_cast<unsigned>(limite); ++fd) {
            ::close(static_cast<int>(fd));
        }
    };
    if (conservar < 3) {
        cerrar_tramo(3, ~0U);
        return;
    }
    cerrar_tramo(3, static_cast<unsigned>(conservar) - 1);
    cerrar_tramo(static_cast<unsigned>(conservar) + 1, ~0U);
}

// Undoes what the installer's threads may have changed and a program would not expect: a
// blocked signal mask and an ignored SIGPIPE survive exec otherwise.
void restaurar_senales() {
    sigset_t vacio;
    ::sigemptyset(&vacio);
    ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
    struct sigaction por_defecto {};
    por_defecto.sa_handler = SIG_DFL;
    ::sigemptyset(&por_defecto.sa_mask);
    ::sigaction(SIGPIPE, &por_defecto, nullptr);
}

int limite_de_descriptores() {
    struct rlimit limite {};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY ||
        limite.rlim_cur > 65536) {
        return 65536;
    }
    return static_cast<int>(limite.rlim_cur);
}

template <class F>
auto sin_eintr(F llamada) {
    decltype(llamada()) r;
    do {
        r = llamada();
    } while (r == -1 && errno == EINTR);
    return r;
}

// A child in a process group of its own, whose number is the child's. The child is reaped only
// by terminar(): until then its number stays taken (as a zombie once it has ended), so a
// signal to the group can never reach a group that someone else made later with that number.
class HijoPosix final : public ProcesoHijo {
  public:
    explicit HijoPosix(pid_t pid) : pid_(pid) {}
    ~HijoPosix() override { terminar(std::chrono::milliseconds(0)); }

    bool termino() override {
        if (recogido_) return true;
        siginfo_t info{};
        const int r = sin_eintr([&] {
            return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        });
        // Not ours to wait for any more (cannot happen while we hold it): take it as ended.
        if (r == -1) return true;
        return info.si_pid == pid_;
    }

    void terminar(std::chrono::milliseconds gracia) override {
        if (recogido_) return;
        if (!termino()) {
            ::kill(-pid_, SIGTERM);
            const auto fin = std::chrono::steady_clock::now() + gracia;
            while (!termino() && std::chrono::steady_clock::now() < fin) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Whatever is left of the group: the program if it ignored the request, helpers that
        // outlived it.
        ::kill(-pid_, SIGKILL);
        int estado = 0;
        sin_eintr([&] { return ::waitpid(pid_, &estado, 0); });
        recogido_ = true;
    }

  private:
    const pid_t pid_;
    bool recogido_ = false;
};

// The file actions and attributes of one posix_spawn: only the standard streams are passed
// on, with an empty signal mask and the given signals at their default action.
class Engendro {
  public:
    Engendro(std::initializer_list<int> senales_por_defecto, short banderas) {
        error_ = ::posix_spawn_file_actions_init(&acciones_);
        if (error_ != 0) return;
        error_ = ::posix_spawnattr_init(&atributos_);
        if (error_ != 0) {
            ::posix_spawn_file_actions_destroy(&acciones_);
            return;
        }
        ::posix_spawn_file_actions_addclosefrom_np(&acciones_, 3);
        sigset_t vacio;
        sigset_t por_defecto;
        ::sigemptyset(&vacio);
        ::sigemptyset(&por_defecto);
        for (int senal : senales_por_defecto)
            ::sigaddset(&por_defecto, senal);
        ::posix_spawnattr_setsigmask(&atributos_, &vacio);
        ::posix_spawnattr_setsigdefault(&atributos_, &por_defecto);
        ::posix_spawnattr_setflags(
            &atributos_,
            static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | banderas));
    }
    ~Engendro() {
        if (error_ != 0) return;
        ::posix_spawnattr_destroy(&atributos_);
        ::posix_spawn_file_actions_destroy(&acciones_);
    }
    Engendro(const Engendro&) = delete;
    Engendro& operator=(const Engendro&) = delete;

    int error() const { return error_; }
    posix_spawn_file_actions_t* acciones() { return &acciones_; }
    posix_spawnattr_t* atributos() { return &atributos_; }

  private:
    posix_spawn_file_actions_t acciones_;
    posix_spawnattr_t atributos_;
    int error_ = 0;
};

}  // namespace

Resultado<std::unique_ptr<ProcesoHijo>> lanzar_hijo(const std::filesystem::path& programa,
                                                    std::span<const std::string> argumentos) {
    auto ruta = resolver_programa(programa);
    if (!ruta) return fallo(ruta.error());
    const std::string cero = programa.native();
    std::vector<char*> argv = armar_argv(cero, argumentos);

    // A process group of its own, so that ending it ends the helpers it starts too.
    Engendro e({SIGPIPE, SIGTERM, SIGINT}, POSIX_SPAWN_SETPGROUP);
    if (e.error() != 0) return fallo(error_numero(e.error()));
    for (int fd : {0, 1, 2}) {
        ::posix_spawn_file_actions_addopen(e.acciones(), fd, "/dev/null",
                                           fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    ::posix_spawnattr_setpgroup(e.atributos(), 0);

    pid_t pid = 0;
    const int r =
        ::posix_spawn(&pid, ruta->c_str(), e.acciones(), e.atributos(), argv.data(), environ);
    if (r != 0) return fallo(error_numero(r));
    return std::make_unique<HijoPosix>(pid);
}

std::optional<std::filesystem::path> buscar_en_path(std::string_view nombre) {
    if (nombre.empty() || nombre.find('/') != std::string_view::npos) return std::nullopt;
    auto ruta = resolver_programa(std::filesystem::path(nombre));
    if (!ruta) return std::nullopt;
    return std::filesystem::path(*ruta);
}

Resultado<void> lanzar_desacoplado(const std::filesystem::path& programa,
                                   std::span<const std::string> argumentos,
                                   const std::optional<std::filesystem::path>& carpeta) {
    auto ruta = resolver_programa(programa);
    if (!ruta) return fallo(ruta.error());
    // A relative program path would be looked up again after the change of folder.
    if (carpeta && ruta->front() != '/') {
        std::error_code ec;
        std::filesystem::path absoluta = std::filesystem::absolute(*ruta, ec);
        if (ec) return fallo(error_del_sistema(ec));
        *ruta = absoluta.native();
    }
    // Everything the children use is prepared before fork.
    const std::string cero = programa.native();
    std::vector<char*> argv = armar_argv(cero, argumentos);
    const std::string destino = carpeta ? carpeta->native() : std::string();
    const bool cambiar = carpeta.has_value();
    const int limite = limite_de_descriptores();

    // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes
    // it, and the parent reads end-of-file.
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return fallo(error_del_sistema());

    const pid_t intermedio = ::fork();
    if (intermedio == -1) {
        Error e = error_del_sistema();
        ::close(tubo[0]);
        ::close(tubo[1]);
        return fallo(std::move(e));
    }
    if (intermedio == 0) {
        // The intermediate child: a new session, one more fork, and out. The grandchild is
        // then adopted by init (or the nearest subreaper), which reaps it when it ends.
        ::close(tubo[0]);
        if (::setsid() == -1) informar_y_salir(tubo[1]);
        const pid_t nieto = ::fork();
        if (nieto == -1) informar_y_salir(tubo[1]);
        if (nieto > 0) ::_exit(0);
        if (cambiar && ::chdir(destino.c_str()) != 0) informar_y_salir(tubo[1]);
        cerrar_heredados(tubo[1], limite);
        restaurar_senales();
        ::execve(ruta->c_str(), argv.data(), environ);
        informar_y_salir(tubo[1]);
    }

    ::close(tubo[1]);
    int numero = 0;
    const ssize_t leidos = sin_eintr([&] { return ::read(tubo[0], &numero, sizeof numero); });
    ::close(tubo[0]);
    int estado = 0;
    sin_eintr([&] { return ::waitpid(intermedio, &estado, 0); });
    if (leidos == static_cast<ssize_t>(sizeof numero)) return fallo(error_numero(numero));
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return fallo(error_numero(ECHILD));
    return {};
}

Resultado<int> ejecutar_y_esperar(const std::filesystem::path& programa,
                                  std::span<const std::string> argumentos) {
    const std::string cero = programa.native();
    std::vector<char*> argv = armar_argv(cero, argumentos);

    Engendro e({SIGPIPE}, 0);
    if (e.error() != 0) return fallo(error_numero(e.error()));

    pid_t pid = 0;
    const int r =
        ::posix_spawnp(&pid, cero.c_str(), e.acciones(), e.atributos(), argv.data(), environ);
    if (r != 0) return fallo(error_numero(r));

    int estado = 0;
    if (sin_eintr([&] { return ::waitpid(pid, &estado, 0); }) == -1) {
        return fallo(error_del_sistema());
    }
    if (WIFEXITED(estado)) return WEXITSTATUS(estado);
    if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
    return 128;
}

Resultado<void> abrir_carpeta(const std::filesystem::path& carpeta) {
    const std::string argumentos[] = {carpeta.native()};
    return lanzar_desacoplado("xdg-open", argumentos, std::nullopt);
}

}  // namespace vk
