#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "plataforma/carpetas_conocidas.hpp"

namespace vk {
namespace {

std::optional<std::filesystem::path> carpeta_conocida(REFKNOWNFOLDERID id) {
    wchar_t* ruta = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &ruta);
    std::optional<std::filesystem::path> carpeta;
    if (SUCCEEDED(hr) && ruta != nullptr && ruta[0] != L'\0') carpeta = std::filesystem::path(ruta);
    ::CoTaskMemFree(ruta);  // also when the call failed
    return carpeta;
}

}  // namespace

std::optional<std::filesystem::path> escritorio_del_sistema() {
    return carpeta_conocida(FOLDERID_Desktop);
}

std::optional<std::filesystem::path> perfil_del_sistema() {
    return carpeta_conocida(FOLDERID_Profile);
}

}  // namespace vk
