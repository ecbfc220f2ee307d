#include "base/error.hpp"

#include <cerrno>

namespace vk {

std::string Error::completo() const {
    return fmt::format("{:#}", *this);
}

Error error_del_sistema(std::error_code codigo) {
    Error e(fmt::format("{} (os error {})", codigo.message(), codigo.value()));
    if (es_permanente(codigo)) e.marcar_permanente();
    return e;
}

bool es_permanente(std::error_code codigo) {
    if (!codigo) return false;
#if defined(EDQUOT)
    if (codigo.category() == std::system_category() && codigo.value() == EDQUOT) return true;
#endif
    const std::error_condition c = codigo.default_error_condition();
#if defined(_WIN32)
    // Windows also refuses access to a file that is being deleted or that a scanner holds
    // for a moment: that passes, so it is tried again.
    if (c == std::errc::permission_denied) return false;
#endif
    for (std::errc e : {std::errc::is_a_directory, std::errc::not_a_directory,
                        std::errc::read_only_file_system, std::errc::no_space_on_device,
                        std::errc::permission_denied, std::errc::operation_not_permitted,
                        std::errc::filename_too_long, std::errc::file_too_large,
                        std::errc::no_such_device_or_address,  // a FIFO with no reader
                        std::errc::too_many_symbolic_link_levels}) {
        if (c == std::make_error_condition(e)) return true;
    }
    return false;
}

Error error_del_sistema() {
    return error_del_sistema(std::error_code(errno, std::system_category()));
}

}  // namespace vk
