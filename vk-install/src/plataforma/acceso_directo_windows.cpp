#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "plataforma/acceso_directo.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/rutas.hpp"
#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {
namespace {

// COM on this thread while the object lives. A thread that already has it, in either model,
// keeps it: the shell link object works in both.
class ComEnEsteHilo {
  public:
    ComEnEsteHilo()
        : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComEnEsteHilo() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComEnEsteHilo(const ComEnEsteHilo&) = delete;
    ComEnEsteHilo& operator=(const ComEnEsteHilo&) = delete;
    HRESULT resultado() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

  private:
    HRESULT hr_;
};

template <class T>
class Com {
  public:
    Com() = default;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p_; }
    T** salida() { return &p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

Error error_com(HRESULT hr) {
    return Error(fmt::format("{} (0x{:08x})", mensaje_de_windows(static_cast<std::uint32_t>(hr)),
                             static_cast<std::uint32_t>(hr)));
}

bool misma_ruta(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The link written with the shell's own interfaces, in UTF-16 from end to end.
Resultado<void> guardar(const std::wstring& atajo, const std::wstring& destino,
                        const std::wstring& carpeta) {
    Com<IShellLinkW> enlace;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void**>(enlace.salida()));
    if (FAILED(hr)) return fallo(error_com(hr).con_contexto("crear el objeto del acceso directo"));
    if (FAILED(hr = enlace->SetPath(destino.c_str())) ||
        FAILED(hr = enlace->SetWorkingDirectory(carpeta.c_str()))) {
        return fallo(error_com(hr));
    }
    Com<IPersistFile> archivo;
    hr = enlace->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(archivo.salida()));
    if (FAILED(hr) || FAILED(hr = archivo->Save(atajo.c_str(), TRUE))) return fallo(error_com(hr));
    return {};
}

struct EnlaceLeido {
    std::wstring destino;
    std::wstring carpeta;
};

// The link read back as the shell opens it: by its item list (the target as the shell names
// it, in UTF-16 throughout) and its working folder. (The plain path a link keeps beside it for
// older readers is in the ANSI code page where the shell writes it so, as Wine's does: not what
// a double click opens.)
Resultado<EnlaceLeido> leer_enlace(const std::wstring& atajo) {
    Com<IShellLinkW> enlace;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void**>(enlace.salida()));
    if (FAILED(hr)) return fallo(error_com(hr));
    Com<IPersistFile> archivo;
    hr = enlace->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(archivo.salida()));
    if (FAILED(hr) || FAILED(hr = archivo->Load(atajo.c_str(), STGM_READ))) {
        return fallo(error_com(hr).con_contexto("leer el acceso directo"));
    }
    PIDLIST_ABSOLUTE lista = nullptr;
    EnlaceLeido leido{std::wstring(32768, L'\0'), std::wstring(32768, L'\0')};
    hr = enlace->GetIDList(&lista);
    const bool con_ruta = SUCCEEDED(hr) && lista != nullptr &&
                          ::SHGetPathFromIDListEx(lista, leido.destino.data(),
                                                  static_cast<DWORD>(leido.destino.size()),
                                                  GPFIDL_DEFAULT);
    ::CoTaskMemFree(lista);
    if (!con_ruta) return fallo("el acceso directo guardado no lleva a ningún archivo");
    if (FAILED(hr = enlace->GetWorkingDirectory(leido.carpeta.data(),
                                                static_cast<int>(leido.carpeta.size())))) {
        return fallo(error_com(hr).con_contexto("leer el acceso directo"));
    }
    leido.destino.resize(std::wcslen(leido.destino.c_str()));
    leido.carpeta.resize(std::wcslen(leido.carpeta.c_str()));
    return leido;
}

// The link must lead to the target as given, with the working folder as given.
Resultado<void> comprobar(const std::wstring& atajo, const std::wstring& destino,
                          const std::wstring& carpeta) {
    auto leido = leer_enlace(atajo);
    if (!leido) return fallo(std::move(leido.error()));
    if (!misma_ruta(leido->destino, destino) || !misma_ruta(leido->carpeta, carpeta)) {
        return fallo("el acceso directo guardado apunta a {} (en {}), no a lo pedido",
                     utf8_de_utf16(leido->destino).value_or("?"),
                     utf8_de_utf16(leido->carpeta).value_or("?"));
    }
    return {};
}

}  // namespace

std::string_view nombre_acceso_directo() {
    return "Vorn & Kethe.lnk";
}

Resultado<void> escribir_acceso_directo(const std::filesystem::path& atajo,
                                        const std::filesystem::path& destino,
                                        const std::filesystem::path& carpeta) {
    const std::string contexto =
        fmt::format("WScript.Shell devolvió error creando {}", texto_de_ruta(atajo));
    ComEnEsteHilo com;
    if (FAILED(com.resultado())) return fallo(error_com(com.resultado()).con_contexto(contexto));
    // A shortcut runs from wherever the desktop is: its paths are whole.
    const std::wstring ruta_atajo = ruta_entera(atajo);
    const std::wstring programa = ruta_entera(destino);
    const std::wstring trabajo = ruta_entera(carpeta);
    if (auto r = guardar(ruta_atajo, programa, trabajo); !r) {
        return fallo(std::move(r.error()).con_contexto(contexto));
    }
    if (auto r = comprobar(ruta_atajo, programa, trabajo); !r) {
        return fallo(std::move(r.error()).con_contexto(contexto));
    }
    return {};
}

bool acceso_directo_lleva_a(const std::filesystem::path& atajo,
                            const std::filesystem::path& destino) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(atajo, ec)) return false;
    ComEnEsteHilo com;
    if (FAILED(com.resultado())) return false;
    auto leido = leer_enlace(ruta_entera(atajo));
    return leido && misma_ruta(leido->destino, ruta_entera(destino));
}

}  // namespace vk
