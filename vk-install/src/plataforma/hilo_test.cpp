#include "plataforma/hilo.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace vk {
namespace {

TEST(EjecutarConPila, CorreEnOtroHiloConLaPilaPedida) {
    const std::size_t pila = 8u << 20;
    std::size_t vista = 0;
    bool otro_hilo = false;
    const pthread_t principal = pthread_self();
    auto r = ejecutar_con_pila(pila, [&] {
        otro_hilo = !pthread_equal(pthread_self(), principal);
        pthread_attr_t a;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &a), 0);
        pthread_attr_getstacksize(&a, &vista);
        pthread_attr_destroy(&a);
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(otro_hilo);
    EXPECT_GE(vista, pila);
}

TEST(EjecutarConPila, UnaPilaImposibleEsUnErrorYNoCorre) {
    bool corrio = false;
    // Smaller than PTHREAD_STACK_MIN: the attribute is refused.
    auto r = ejecutar_con_pila(1, [&] { corrio = true; });
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(corrio);
}

}  // namespace
}  // namespace vk
