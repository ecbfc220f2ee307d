// Errors are values: a Spanish message with an optional cause that is itself an error.
//
// The full form joins the chain with ": ", outermost first ("descargar el manifest del
// repo: blocks/index.vk: agotados 10 intentos: ..."); the short form is the outermost
// message alone. With fmt, "{}" writes the short form and "{:#}" the full form.
//
// An error may be permanent: a local condition that trying again cannot change (a folder
// where a file should be, a read-only folder, a full disk). The mark travels outward through
// every context added to it, so a retry loop far from the cause can stop at once.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace vk {

class Error {
  public:
    explicit Error(std::string mensaje) : mensaje_(std::move(mensaje)) {}
    Error(std::string mensaje, Error causa)
        : mensaje_(std::move(mensaje)),
          permanente_(causa.permanente_),
          causa_(std::make_shared<const Error>(std::move(causa))) {}

    const std::string& mensaje() const { return mensaje_; }
    // True when trying again cannot help (see above).
    bool permanente() const { return permanente_; }
    Error& marcar_permanente() & {
        permanente_ = true;
        return *this;
    }
    Error&& marcar_permanente() && {
        permanente_ = true;
        return std::move(*this);
    }
    const Error* causa() const { return causa_.get(); }

    // Outermost message only.
    const std::string& corto() const { return mensaje_; }
    // Every message of the chain, outermost first, joined by ": ".
    std::string completo() const;

    // This error as the cause of a new one whose message is `contexto`.
    Error con_contexto(std::string contexto) const& { return Error(std::move(contexto), *this); }
    Error con_contexto(std::string contexto) && {
        return Error(std::move(contexto), std::move(*this));
    }

  private:
    std::string mensaje_;
    bool permanente_ = false;
    std::shared_ptr<const Error> causa_;  // shared: errors are copied cheaply and never mutated
};

template <class T = void>
using Resultado = std::expected<T, Error>;

// `return fallo("...")` and `return fallo("{}: HTTP {}", key, estado)` in a Resultado function.
inline std::unexpected<Error> fallo(std::string mensaje) {
    return std::unexpected(Error(std::move(mensaje)));
}
template <class... A>
std::unexpected<Error> fallo(fmt::format_string<A...> formato, A&&... args) {
    return std::unexpected(Error(fmt::format(formato, std::forward<A>(args)...)));
}
inline std::unexpected<Error> fallo(Error e) {
    return std::unexpected(std::move(e));
}

// The operating system's error as an error value (its own text, no context phrase), marked
// permanent when `es_permanente` says so.
Error error_del_sistema(std::error_code codigo);
// True for the system's errors that no retry can cure: a folder where a file should be or a
// file where a folder should be, a read-only file system, no space or quota left, access
// refused, a name too long, a file too large, a link where none may be followed.
bool es_permanente(std::error_code codigo);
// The same for the current errno.
Error error_del_sistema();

}  // namespace vk

template <>
struct fmt::formatter<vk::Error> {
    bool alterno = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alterno = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') throw fmt::format_error("formato de vk::Error inválido");
        return it;
    }

    auto format(const vk::Error& e, fmt::format_context& ctx) const {
        if (!alterno) return fmt::format_to(ctx.out(), "{}", e.corto());
        auto out = fmt::format_to(ctx.out(), "{}", e.mensaje());
        for (const vk::Error* c = e.causa(); c != nullptr; c = c->causa()) {
            out = fmt::format_to(out, ": {}", c->mensaje());
        }
        return out;
    }
};
