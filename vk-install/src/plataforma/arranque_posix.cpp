#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/arranque.hpp"

namespace vk {

void preparar_proceso() {
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open(2) takes the lowest free number: this one, since the lower ones are open.
        const int nulo = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nulo >= 0 && nulo != fd) ::close(nulo);  // not expected; never keep a stray one
    }
}

}  // namespace vk
