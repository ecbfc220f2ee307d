#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <system_error>

#include "plataforma/hilo.hpp"
#include "plataforma/error_windows.hpp"

namespace vk {

Resultado<void> ejecutar_con_pila(std::size_t pila, const std::function<void()>& trabajo) {
    // Without the flag the size would only be the first commitment of a stack whose reserve
    // is the executable's default (2 MiB with mingw), and a deep parse would overflow it.
    HANDLE hilo = ::CreateThread(
        nullptr, pila,
        [](void* datos) -> DWORD {
            (*static_cast<const std::function<void()>*>(datos))();
            return 0;
        },
        const_cast<std::function<void()>*>(&trabajo), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (hilo == nullptr) {
        return fallo(ultimo_error_de_windows());
    }
    ::WaitForSingleObject(hilo, INFINITE);
    ::CloseHandle(hilo);
    return {};
}

}  // namespace vk
