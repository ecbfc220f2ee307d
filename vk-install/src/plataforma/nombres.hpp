// How this platform's file system compares file names. NTFS finds "00000042.VKB" when asked
// for "00000042.vkb" (case is kept, not compared); Linux file systems compare bytes. Code that
// decides by name which files are ours compares names in this form, so it never keeps a
// stale file by a change of case, nor treats one file as two.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// True where names differing only in the case of their letters are different files.
#ifdef _WIN32
inline constexpr bool kMayusculasDistinguenNombres = false;
#else
inline constexpr bool kMayusculasDistinguenNombres = true;
#endif

// `nombre` in a form in which two names are equal exactly when this file system takes them for
// the same file: ASCII letters in lower case on Windows, unchanged elsewhere. Exact for the
// names the program makes and compares (ASCII); other letters are left as they are.
std::string nombre_comparable(std::string_view nombre);

}  // namespace vk
