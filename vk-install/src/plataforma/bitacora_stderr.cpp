#include "plataforma/bitacora_stderr.hpp"

#include <unistd.h>

#include <string>

namespace vk {
namespace {

class BitacoraStderr final : public Bitacora {
public:
    void escribir(std::string_view linea) const override {
        // One write(2) per line keeps concurrent lines whole.
        std::string completa(linea);
        completa.push_back('\n');
        const char* p = completa.data();
        size_t resta = completa.size();
        while (resta > 0) {
            ssize_t n = ::write(STDERR_FILENO, p, resta);
            if (n <= 0) return;  // no usable stderr: the line is only a diagnostic
            p += n;
            resta -= static_cast<size_t>(n);
        }
    }
};

}  // namespace

const Bitacora& bitacora_stderr() {
    static const BitacoraStderr b;
    return b;
}

}  // namespace vk
