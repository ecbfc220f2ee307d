// Whether this process runs with rights that the user's other processes lack. Such a process
// must not let what those processes can write (the user's environment, the user's registry
// hive) choose a program for it to run: that would hand the raised rights to any of them.
#pragma once

namespace vk {

// Windows: the process holds an elevated (administrator) token. POSIX: false; a desktop
// session's programs and settings are the user's own, root's included.
bool proceso_elevado();

}  // namespace vk
