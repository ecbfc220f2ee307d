/*
 * Runs a job on a pthread created with a chosen stack size and joins it before returning, so the
 * referenced job outlives the thread.
 */
#include <pthread.h>

#include <system_error>

#include "plataforma/hilo.hpp"

namespace vk {

Resultado<void> ejecutar_con_pila(std::size_t pila, const std::function<void()>& trabajo) {
    pthread_attr_t atributos;
    if (int e = pthread_attr_init(&atributos); e != 0) {
        return fallo(error_del_sistema(std::error_code(e, std::generic_category())));
    }
    // If the system refuses the size, for example one below PTHREAD_STACK_MIN, the thread is never
    // created and the job never runs.
    int e = pthread_attr_setstacksize(&atributos, pila);
    pthread_t hilo{};
    if (e == 0) {
        e = pthread_create(
            &hilo, &atributos,
            [](void* datos) -> void* {
                (*static_cast<const std::function<void()>*>(datos))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&trabajo));
    }
    pthread_attr_destroy(&atributos);
    if (e != 0) return fallo(error_del_sistema(std::error_code(e, std::generic_category())));
    pthread_join(hilo, nullptr);
    return {};
}

}  // namespace vk
