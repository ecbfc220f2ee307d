/*
 * Writes and removes the current user's Uninstall entries in the registry. anotar_programa opens
 * or creates the entry's key with set-value access only and writes nine values into it. It closes
 * the key before it judges the results. quitar_programa deletes the key together with its subkeys.
 * Both report registry codes as system errors, with the entry's name as context.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "plataforma/programas_instalados.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {
namespace {

// Registry calls return their Win32 code rather than setting the last error, so that code is
// wrapped directly in the system category.
Error error_de_registro(LONG codigo) {
    return error_del_sistema(std::error_code(static_cast<int>(codigo), std::system_category()));
}

LONG poner_texto(HKEY clave, const wchar_t* nombre, std::wstring_view valor) {
    const std::wstring con_fin(valor);  // stored with its terminating zero
    return ::RegSetValueExW(clave, nombre, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(con_fin.c_str()),
                            static_cast<DWORD>((con_fin.size() + 1) * sizeof(wchar_t)));
}

LONG poner_numero(HKEY clave, const wchar_t* nombre, DWORD valor) {
    return ::RegSetValueExW(clave, nombre, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&valor),
                            sizeof valor);
}

}  // namespace

bool hay_lista_de_programas() {
    return true;
}

Resultado<void> anotar_programa(std::string_view clave, const ProgramaInstalado& programa) {
    const std::wstring subclave = utf16_de_utf8(clave_de_programa(clave));
    HKEY abierta = nullptr;
    // An existing key is opened rather than recreated, so values it already holds beyond these
    // nine stay in place.
    LONG r = ::RegCreateKeyExW(HKEY_CURRENT_USER, subclave.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, &abierta, nullptr);
    if (r != ERROR_SUCCESS) {
        return fallo(
            error_de_registro(r).con_contexto(fmt::format("anotar el programa {}", clave)));
    }
    // EstimatedSize is a 32-bit DWORD, so larger sizes are clamped: for example, 5 000 000 000 KiB
    // is stored as 4 294 967 295.
    const DWORD kib = static_cast<DWORD>(std::min<std::uint64_t>(programa.kib, 0xFFFFFFFFu));
    // Every write is attempted even after one fails. The reported failure is the first one in this
    // order.
    const LONG resultados[] = {
        poner_texto(abierta, L"DisplayName", utf16_de_utf8(programa.nombre)),
        poner_texto(abierta, L"DisplayVersion", utf16_de_utf8(programa.version)),
        poner_texto(abierta, L"Publisher", utf16_de_utf8(programa.editor)),
        poner_texto(abierta, L"InstallLocation", programa.carpeta.wstring()),
        poner_texto(abierta, L"DisplayIcon", programa.icono.wstring()),
        poner_texto(abierta, L"UninstallString", utf16_de_utf8(programa.orden_desinstalar)),
        poner_numero(abierta, L"EstimatedSize", kib),
        poner_numero(abierta, L"NoModify", 1),
        poner_numero(abierta, L"NoRepair", 1),
    };
    ::RegCloseKey(abierta);
    // The key is already closed here, so returning early leaks no handle.
    for (LONG x : resultados) {
        if (x != ERROR_SUCCESS) {
            return fallo(
                error_de_registro(x).con_contexto(fmt::format("anotar el programa {}", clave)));
        }
    }
    return {};
}

Resultado<void> quitar_programa(std::string_view clave) {
    const std::wstring subclave = utf16_de_utf8(clave_de_programa(clave));
    const LONG r = ::RegDeleteTreeW(HKEY_CURRENT_USER, subclave.c_str());
    // RegDeleteTreeW answers ERROR_FILE_NOT_FOUND for an absent key, which counts as success.
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return {};
    return fallo(error_de_registro(r).con_contexto(fmt::format("quitar el programa {}", clave)));
}

}  // namespace vk
