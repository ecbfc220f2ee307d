/*
 * Shows the shell's file-open dialog in folder mode through COM. The public call runs it on a new
 * thread that enters a single-threaded apartment. mostrar creates the dialog, sets its options and
 * starting folder, shows it and reads the chosen path as UTF-8. Any failing step yields nullopt.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shobjidl.h>

#include <thread>

#include "plataforma/dialogo_carpeta.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {
namespace {

// Releases a COM pointer only when it is set, then clears it, so the cleanup after the do-while is
// correct whichever step it broke at.
template <class T>
void soltar(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// The dialog on the calling thread, which must be in a single-threaded apartment.
std::optional<std::string> mostrar(const std::optional<std::filesystem::path>& inicio,
                                   HWND duena) {
    IFileOpenDialog* dialogo = nullptr;
    IShellItem* carpeta = nullptr;
    IShellItem* elegida = nullptr;
    std::optional<std::string> resultado;
    // The do-while(false) lets each failed step break straight to the one cleanup below.
    do {
        if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(&dialogo)))) {
            break;
        }
        FILEOPENDIALOGOPTIONS opciones = 0;
        dialogo->GetOptions(&opciones);
        dialogo->SetOptions(opciones | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        // If the starting folder cannot be parsed into a shell item, it is skipped and the dialog
        // opens where the system chooses.
        if (inicio &&
            SUCCEEDED(::SHCreateItemFromParsingName(inicio->c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&carpeta)))) {
            dialogo->SetFolder(carpeta);
        }
        // Cancelled: HRESULT_FROM_WIN32(ERROR_CANCELLED); any failure answers as a cancel.
        if (FAILED(dialogo->Show(duena)) || FAILED(dialogo->GetResult(&elegida))) break;
        wchar_t* ruta = nullptr;
        if (FAILED(elegida->GetDisplayName(SIGDN_FILESYSPATH, &ruta))) break;
        resultado = utf8_de_utf16(ruta);
        ::CoTaskMemFree(ruta);
    } while (false);
    soltar(elegida);
    soltar(carpeta);
    soltar(dialogo);
    return resultado;
}

}  // namespace

std::optional<std::string> elegir_carpeta_del_sistema(
    const std::optional<std::filesystem::path>& inicio, std::uintptr_t duena) {
    std::optional<std::string> resultado;
    // A thread of its own, in the apartment the dialog needs, whatever the caller's is.
    std::thread([&] {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
            return;
        }
        resultado = mostrar(inicio, reinterpret_cast<HWND>(duena));
        ::CoUninitialize();
    }).join();
    return resultado;
}

}  // namespace vk
