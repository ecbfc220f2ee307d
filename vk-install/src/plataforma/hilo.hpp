// Threads that std::thread cannot make: one with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.hpp"

namespace vk {

// Runs `trabajo` on a new thread whose stack holds `pila` bytes and waits for it to end.
// Fails, without running `trabajo`, when the thread cannot be created.
Resultado<void> ejecutar_con_pila(std::size_t pila, const std::function<void()>& trabajo);

}  // namespace vk
