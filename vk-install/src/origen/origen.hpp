// A download origin: a base URL (without trailing "/") paired with its own HTTP client. Which
// origin serves what is the configuration's business (lib/repo.hpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "origen/http.hpp"

namespace vk {

struct Origen {
    std::string base;  // never ends in "/"; object URLs are base + "/" + key
    std::shared_ptr<ClienteHttp> cliente;
};

// An origin for `base` (trailing "/" removed) with a new client of the origin settings.
// Fails with "crear cliente HTTP" over the client's error.
Resultado<Origen> crear_origen(std::string_view base);

}  // namespace vk
