#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "plataforma/desvio_errores.hpp"

namespace vk {
namespace {

// The write end of a pipe is descriptor 2; a thread copies what arrives into the log.
class DesvioPosix final : public DesvioDeErrores {
  public:
    DesvioPosix(Fichero bitacora, std::uint64_t tope, int lectura, int previo)
        : bitacora_(std::move(bitacora)), tope_(tope), lectura_(lectura), previo_(previo) {
        hilo_ = std::thread([this] { copiar(); });
    }

    ~DesvioPosix() override { terminar(); }

    void terminar() override {
        std::call_once(terminado_, [this] {
            std::fflush(stderr);
            if (previo_ != -1) {
                ::dup2(previo_, STDERR_FILENO);
                ::close(previo_);
            } else {
                ::close(STDERR_FILENO);
            }
            fin_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            terminando_.store(true);
            hilo_.join();
            ::close(lectura_);
            (void)bitacora_.cerrar();  // nothing left to tell it to
        });
    }

  private:
    // Reads until the end of the pipe; once told to stop, until it runs dry or for two
    // seconds at most (a program started from here may hold the write end for ever).
    void copiar() {
        char bufer[4096];
        while (true) {
            const bool terminando = terminando_.load();
            if (terminando && std::chrono::steady_clock::now() > fin_) return;
            pollfd p{.fd = lectura_, .events = POLLIN, .revents = 0};
            const int listo = ::poll(&p, 1, 50);
            if (listo < 0 && errno != EINTR) return;
            if (listo <= 0) {
                if (terminando) return;
                continue;
            }
            const ssize_t n = ::read(lectura_, bufer, sizeof bufer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const std::string parte = parte_que_cabe(
                std::string_view(bufer, static_cast<std::size_t>(n)), escritos_, tope_);
            // A log that cannot be written loses the line; the program goes on.
            if (!parte.empty()) (void)bitacora_.escribir(parte);
        }
    }

    Fichero bitacora_;
    std::uint64_t tope_;
    std::uint64_t escritos_ = 0;
    int lectura_;
    int previo_;  // a copy of descriptor 2 as it was, or -1
    std::atomic<bool> terminando_{false};
    std::chrono::steady_clock::time_point fin_{};
    std::thread hilo_;
    std::once_flag terminado_;
};

}  // namespace

Resultado<std::unique_ptr<DesvioDeErrores>> DesvioDeErrores::iniciar(
    const std::filesystem::path& archivo, std::uint64_t tope) {
    auto bitacora = abrir_bitacora(archivo, tope);
    if (!bitacora) return fallo(std::move(bitacora.error()));
    int extremos[2];
    if (::pipe2(extremos, O_CLOEXEC) != 0) return fallo(error_del_sistema());
    std::fflush(stderr);
    const int previo = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(extremos[1], STDERR_FILENO) == -1) {
        Error e = error_del_sistema();
        ::close(extremos[0]);
        ::close(extremos[1]);
        if (previo != -1) ::close(previo);
        return fallo(std::move(e));
    }
    ::close(extremos[1]);
    return std::make_unique<DesvioPosix>(std::move(*bitacora), tope, extremos[0], previo);
}

}  // namespace vk
