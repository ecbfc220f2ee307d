// The system's own texts in errors, as tests expect them on each system.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vk::prueba {

// Whether `completo` is the system's "no such file" error. POSIX says it one way everywhere;
// Windows words it in the system's language and gives another code (3, "path not found") when
// a folder on the way is missing, so there only the code is checked.
inline ::testing::AssertionResult es_no_existe(const std::string& completo) {
#ifdef _WIN32
    if (completo.ends_with("(os error 2)") || completo.ends_with("(os error 3)")) {
        return ::testing::AssertionSuccess();
    }
#else
    if (completo == "No such file or directory (os error 2)") return ::testing::AssertionSuccess();
#endif
    return ::testing::AssertionFailure() << "not the system's \"no such file\": " << completo;
}

}  // namespace vk::prueba
