/*
 * Reads the elevation flag of the current process's token and closes the token before testing the
 * result.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/elevacion.hpp"

namespace vk {

bool proceso_elevado() {
    HANDLE token = nullptr;
    // Failing to open the token reads as not elevated.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevacion{};
    DWORD largo = 0;
    const BOOL leido =
        ::GetTokenInformation(token, TokenElevation, &elevacion, sizeof elevacion, &largo);
    ::CloseHandle(token);
    return leido && elevacion.TokenIsElevated != 0;
}

}  // namespace vk
