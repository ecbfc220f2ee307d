#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/disco.hpp"
#include "plataforma/ruta_larga_windows.hpp"

namespace vk {

bool existe(const std::filesystem::path& ruta) {
    // Follows links like opening the file would: FILE_FLAG_BACKUP_SEMANTICS lets folders open.
    const std::wstring larga = ruta_larga(ruta);
    HANDLE h =
        ::CreateFileW(larga.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A few system files refuse even a metadata-only open; their attributes still read.
        WIN32_FILE_ATTRIBUTE_DATA datos{};
        return ::GetLastError() == ERROR_SHARING_VIOLATION &&
               ::GetFileAttributesExW(larga.c_str(), GetFileExInfoStandard, &datos);
    }
    ::CloseHandle(h);
    return true;
}

std::optional<std::uint64_t> espacio_disponible(const std::filesystem::path& carpeta) {
    // The bytes available to the caller, which honours per-user disk quotas.
    // Windows measures only at a folder: a file is measured at the folder that holds it.
    const DWORD atributos = ::GetFileAttributesW(ruta_larga(carpeta).c_str());
    const bool es_archivo =
        atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const std::filesystem::path medida =
        es_archivo && carpeta.has_parent_path() ? carpeta.parent_path() : carpeta;
    ULARGE_INTEGER libres{};
    // The long form needs the closing "\\" of a folder.
    std::wstring larga = ruta_larga(medida);
    if (!larga.ends_with(L'\\')) larga.push_back(L'\\');
    if (!::GetDiskFreeSpaceExW(larga.c_str(), &libres, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(libres.QuadPart);
}

}  // namespace vk
