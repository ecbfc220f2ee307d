#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/rutas.hpp"
#include "plataforma/carpeta_abierta.hpp"

namespace vk {
namespace {

// Nothing at the name: no such file, no such folder on the way, or a file where the way needs
// a folder.
Metadatos por_codigo(DWORD codigo) {
    if (codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND ||
        codigo == ERROR_DIRECTORY) {
        return Metadatos::de(Metadatos::Clase::falta);
    }
    return Metadatos::fallo({static_cast<int>(codigo), std::system_category()});
}

std::uint64_t tam_de(DWORD alto, DWORD bajo) {
    return (static_cast<std::uint64_t>(alto) << 32) | bajo;
}

}  // namespace

// Windows has no lookup relative to an open folder in its documented API; each query goes
// through the whole path.
CarpetaAbierta::CarpetaAbierta(const std::filesystem::path& carpeta) : carpeta_(carpeta) {}

CarpetaAbierta::~CarpetaAbierta() = default;

Metadatos CarpetaAbierta::metadatos(std::string_view nombre) const {
    if (nombre.empty() || nombre.find_first_of("/\\") != std::string_view::npos) {
        return Metadatos::fallo(std::make_error_code(std::errc::invalid_argument));
    }
    WIN32_FILE_ATTRIBUTE_DATA datos{};
    const std::wstring larga = ruta_larga(carpeta_ / ruta_desde_texto(nombre));
    if (!::GetFileAttributesExW(larga.c_str(), GetFileExInfoStandard, &datos)) {
        return por_codigo(::GetLastError());
    }
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Metadatos::de(Metadatos::Clase::otro);
    if (datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it points to.
        HANDLE h = ::CreateFileW(larga.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return por_codigo(::GetLastError());
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL leido = ::GetFileInformationByHandle(h, &info);
        const DWORD codigo = leido ? ERROR_SUCCESS : ::GetLastError();
        ::CloseHandle(h);
        if (!leido) return por_codigo(codigo);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return Metadatos::de(Metadatos::Clase::otro);
        return Metadatos::normal(tam_de(info.nFileSizeHigh, info.nFileSizeLow));
    }
    return Metadatos::normal(tam_de(datos.nFileSizeHigh, datos.nFileSizeLow));
}

}  // namespace vk
