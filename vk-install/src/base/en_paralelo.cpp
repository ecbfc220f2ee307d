/*
 * Runs `trabajar` on up to hilos − 1 new threads plus the caller, then joins every helper it
 * started before returning.
 */
#include "base/en_paralelo.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace vk {

void en_paralelo(unsigned hilos, const std::function<void()>& trabajar) {
    std::vector<std::thread> ayudantes;
    for (unsigned h = 1; h < hilos; ++h) {
        try {
            ayudantes.emplace_back(trabajar);
        } catch (const std::system_error&) {
            // Stop at the first refused thread; those already started still run and are joined.
            break;
        }
    }
    trabajar();
    for (std::thread& t : ayudantes)
        t.join();
}

unsigned hilos_de_trabajo() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

}  // namespace vk
