// Running one piece of work on several threads at once: the file checks of a verify and the
// publisher's first reading of a game, where each worker takes the next item of a shared list.
#pragma once

#include <functional>

namespace vk {

// Runs `trabajar` on up to `hilos` threads at once, the calling one among them, and returns
// when every one has returned. When the system will not make another thread, the ones made so
// far (at least the calling one) do the work: fewer workers are only slower.
void en_paralelo(unsigned hilos, const std::function<void()>& trabajar);

// The workers for work that reads and hashes files: one per core, at least 2 (one reads while
// the other hashes), at most 8.
unsigned hilos_de_trabajo();

}  // namespace vk
