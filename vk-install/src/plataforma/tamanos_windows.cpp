/*
 * Answers the size of a file named directly inside a folder on Windows. Each query builds the
 * folder's full long path plus the name and asks the file system for its attributes. Folders give
 * no size, and a reparse point is opened so that the size reported is its target's.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/rutas.hpp"
#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/tamanos.hpp"

namespace vk {

// Windows has no lookup relative to an open folder in its documented API; each query goes
// through the whole path.
TamanosEnCarpeta::TamanosEnCarpeta(const std::filesystem::path& carpeta) : carpeta_(carpeta) {}

TamanosEnCarpeta::~TamanosEnCarpeta() = default;

std::optional<std::uint64_t> TamanosEnCarpeta::tam(std::string_view nombre) const {
    // A name with either separator is refused, so the lookup stays one component deep inside
    // `carpeta_`.
    if (nombre.empty() || nombre.find_first_of("/\\") != std::string_view::npos) {
        return std::nullopt;
    }
    WIN32_FILE_ATTRIBUTE_DATA datos{};
    const std::wstring larga = ruta_larga(carpeta_ / ruta_desde_texto(nombre));
    if (!::GetFileAttributesExW(larga.c_str(), GetFileExInfoStandard, &datos)) return std::nullopt;
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // CreateFileW is called without the flag that opens the reparse point itself, so it follows
    // the link and the size read below is the target's.
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it points to.
        HANDLE h = ::CreateFileW(larga.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL leido = ::GetFileInformationByHandle(h, &info);
        ::CloseHandle(h);
        if (!leido || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        // The high and low 32-bit halves are joined: high 1 and low 5 give 4294967301.
        return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow;
}

}  // namespace vk
