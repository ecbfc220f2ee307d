#include "plataforma/hilo.hpp"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vk {
namespace {

// The stack reserved for the calling thread.
std::size_t pila_de_este_hilo() {
#ifdef _WIN32
    ULONG_PTR baja = 0;
    ULONG_PTR alta = 0;
    ::GetCurrentThreadStackLimits(&baja, &alta);
    return static_cast<std::size_t>(alta - baja);
#else
    std::size_t vista = 0;
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) != 0) return 0;
    pthread_attr_getstacksize(&a, &vista);
    pthread_attr_destroy(&a);
    return vista;
#endif
}

TEST(EjecutarConPila, CorreEnOtroHiloConLaPilaPedida) {
    const std::size_t pila = 8u << 20;
    std::size_t vista = 0;
    bool otro_hilo = false;
    const auto principal = std::this_thread::get_id();
    auto r = ejecutar_con_pila(pila, [&] {
        otro_hilo = std::this_thread::get_id() != principal;
        vista = pila_de_este_hilo();
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(otro_hilo);
    EXPECT_GE(vista, pila);
}

TEST(EjecutarConPila, UnaPilaImposibleEsUnErrorYNoCorre) {
    bool corrio = false;
#ifdef _WIN32
    // Windows rounds a small stack up; no address space holds a reserve of 2^62 bytes.
    const std::size_t imposible = std::size_t{1} << 62;
#else
    // Smaller than PTHREAD_STACK_MIN: the attribute is refused.
    const std::size_t imposible = 1;
#endif
    auto r = ejecutar_con_pila(imposible, [&] { corrio = true; });
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(corrio);
}

}  // namespace
}  // namespace vk
