#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "plataforma/desvio_errores.hpp"
#include "plataforma/error_windows.hpp"

namespace vk {
namespace {

// The write end of a pipe is the process's standard error, at the C runtime's descriptor 2 and
// at the system's handle alike; a thread copies what arrives into the log.
class DesvioWindows final : public DesvioDeErrores {
  public:
    DesvioWindows(Fichero bitacora, std::uint64_t tope, HANDLE lectura, int previo,
                  HANDLE previa)
        : bitacora_(std::move(bitacora)),
          tope_(tope),
          lectura_(lectura),
          previo_(previo),
          previa_(previa) {}

    ~DesvioWindows() override { terminar(); }

    Resultado<void> arrancar() {
        hilo_ = ::CreateThread(nullptr, 0, &DesvioWindows::copiar, this, 0, nullptr);
        if (hilo_ == nullptr) return fallo(ultimo_error_de_windows());
        return {};
    }

    void terminar() override {
        std::call_once(terminado_, [this] {
            std::fflush(stderr);
            // Our copies of the write end go; the thread then reads to the end of the pipe.
            if (previo_ != -1) {
                ::_dup2(previo_, 2);
                ::_close(previo_);
            } else {
                ::_close(2);
            }
            ::SetStdHandle(STD_ERROR_HANDLE, previa_);
            if (hilo_ != nullptr) {
                // A program started from here may still hold the write end: stop reading.
                if (::WaitForSingleObject(hilo_, 2000) == WAIT_TIMEOUT) {
                    ::CancelSynchronousIo(hilo_);
                    ::WaitForSingleObject(hilo_, 1000);
                }
                ::CloseHandle(hilo_);
            }
            ::CloseHandle(lectura_);
            (void)bitacora_.cerrar();  // nothing left to tell it to
        });
    }

  private:
    static DWORD WINAPI copiar(void* datos) {
        auto* self = static_cast<DesvioWindows*>(datos);
        char bufer[4096];
        while (true) {
            DWORD leidos = 0;
            if (!::ReadFile(self->lectura_, bufer, sizeof bufer, &leidos, nullptr) || leidos == 0) {
                return 0;
            }
            const std::string parte =
                parte_que_cabe(std::string_view(bufer, leidos), self->escritos_, self->tope_);
            // A log that cannot be written loses the line; the program goes on.
            if (!parte.empty()) (void)self->bitacora_.escribir(parte);
        }
    }

    Fichero bitacora_;
    std::uint64_t tope_;
    std::uint64_t escritos_ = 0;
    HANDLE lectura_;
    int previo_;     // a copy of descriptor 2 as it was, or -1
    HANDLE previa_;  // the standard error handle as it was
    HANDLE hilo_ = nullptr;
    std::once_flag terminado_;
};

}  // namespace

Resultado<std::unique_ptr<DesvioDeErrores>> DesvioDeErrores::iniciar(
    const std::filesystem::path& archivo, std::uint64_t tope) {
    auto bitacora = abrir_bitacora(archivo, tope);
    if (!bitacora) return fallo(std::move(bitacora.error()));
    HANDLE lectura = nullptr;
    HANDLE escritura = nullptr;
    if (!::CreatePipe(&lectura, &escritura, nullptr, 0)) return fallo(ultimo_error_de_windows());

    std::fflush(stderr);
    const int previo = ::_dup(2);  // -1 in a program started without a standard error
    const HANDLE previa = ::GetStdHandle(STD_ERROR_HANDLE);
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(escritura), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        ::CloseHandle(escritura);
        ::CloseHandle(lectura);
        if (previo != -1) ::_close(previo);
        return fallo("no se pudo preparar la bitácora");
    }
    const bool desviado = ::_dup2(descriptor, 2) == 0;
    ::_close(descriptor);  // descriptor 2 holds a copy of the write end
    if (!desviado) {
        ::CloseHandle(lectura);
        if (previo != -1) ::_close(previo);
        return fallo("no se pudo desviar la salida de errores a la bitácora");
    }
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));

    auto desvio =
        std::make_unique<DesvioWindows>(std::move(*bitacora), tope, lectura, previo, previa);
    if (auto r = desvio->arrancar(); !r) return fallo(std::move(r.error()));
    return desvio;
}

}  // namespace vk
