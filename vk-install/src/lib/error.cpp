/*
 * Makes Error values from OS error codes, giving the system's message plus the code's number.
 */
#include "lib/error.hpp"

#include <cerrno>

namespace vk {

std::string Error::completo() const { return fmt::format("{:#}", *this); }

Error error_del_sistema(std::error_code codigo) {
    return Error(fmt::format("{} (os error {})", codigo.message(), codigo.value()));
}

// Reads errno at the moment of the call, so call it straight after the failing call.
Error error_del_sistema() { return error_del_sistema(std::error_code(errno, std::system_category())); }

}  // namespace vk
