#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "plataforma/procesos.hpp"
#include "plataforma/error_windows.hpp"

namespace vk {
namespace {

std::wstring ancho(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring salida(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), salida.data(), n);
    return salida;
}

std::string utf8_de_ruta(const std::filesystem::path& ruta) {
    std::u8string s = ruta.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// CreateProcessW with the command line built for `argumentos`. A program with a folder part
// is run as that file; a bare name is looked up by the system (application folder, system
// folders, then PATH).
std::expected<PROCESS_INFORMATION, DWORD> crear_proceso(const std::filesystem::path& programa,
                                             std::span<const std::string> argumentos,
                                             const std::optional<std::filesystem::path>& carpeta,
                                             bool heredar_flujos) {
    std::wstring linea = ancho(linea_de_ordenes_windows(utf8_de_ruta(programa), argumentos));
    std::wstring aplicacion = programa.has_parent_path() ? programa.wstring() : std::wstring();
    std::wstring directorio = carpeta ? carpeta->wstring() : std::wstring();

    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    if (heredar_flujos) {
        inicio.dwFlags = STARTF_USESTDHANDLES;
        inicio.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        inicio.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        inicio.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION proceso{};
    if (!::CreateProcessW(aplicacion.empty() ? nullptr : aplicacion.c_str(), linea.data(), nullptr,
                          nullptr, heredar_flujos ? TRUE : FALSE, 0, nullptr,
                          directorio.empty() ? nullptr : directorio.c_str(), &inicio, &proceso)) {
        return std::unexpected(::GetLastError());
    }
    return proceso;
}

// A child in a job that ends every process in it when its last handle closes: ours, so the
// browser and its helpers end with this process even when it is killed.
class HijoWindows final : public ProcesoHijo {
  public:
    HijoWindows(HANDLE proceso, HANDLE trabajo) : proceso_(proceso), trabajo_(trabajo) {}
    ~HijoWindows() override {
        terminar(std::chrono::milliseconds(0));
        ::CloseHandle(proceso_);
        if (trabajo_ != nullptr) ::CloseHandle(trabajo_);
    }

    bool termino() override { return ::WaitForSingleObject(proceso_, 0) == WAIT_OBJECT_0; }

    void terminar(std::chrono::milliseconds) override {
        if (terminado_) return;
        terminado_ = true;
        if (trabajo_ != nullptr) {
            ::TerminateJobObject(trabajo_, 0);
        } else if (!termino()) {
            ::TerminateProcess(proceso_, 0);
        }
        // Ending is asynchronous; a process that does not go within this long is left to the
        // system rather than hang the installer.
        ::WaitForSingleObject(proceso_, 5000);
        // The helpers too (a browser's GPU and renderer processes keep files of its profile
        // open): the caller removes that profile next.
        for (int i = 0; trabajo_ != nullptr && i < 100 && procesos_en_el_trabajo() > 0; ++i)
            ::Sleep(50);
    }

    std::uintptr_t ventana_visible() override {
        if (trabajo_ == nullptr) return 0;
        struct Busqueda {
            HANDLE trabajo;
            HWND hallada = nullptr;
        } busqueda{trabajo_};
        ::EnumWindows(
            [](HWND hwnd, LPARAM dato) -> BOOL {
                auto* b = reinterpret_cast<Busqueda*>(dato);
                if (!::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
                DWORD pid = 0;
                ::GetWindowThreadProcessId(hwnd, &pid);
                HANDLE proceso = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
                if (proceso == nullptr) return TRUE;
                BOOL dentro = FALSE;
                ::IsProcessInJob(proceso, b->trabajo, &dentro);
                ::CloseHandle(proceso);
                if (!dentro) return TRUE;
                b->hallada = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&busqueda));
        return reinterpret_cast<std::uintptr_t>(busqueda.hallada);
    }

  private:
    DWORD procesos_en_el_trabajo() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION cuentas{};
        if (!::QueryInformationJobObject(trabajo_, JobObjectBasicAccountingInformation, &cuentas,
                                         sizeof cuentas, nullptr)) {
            return 0;
        }
        return cuentas.ActiveProcesses;
    }

    HANDLE proceso_;
    HANDLE trabajo_;
    bool terminado_ = false;
};

// A job whose processes all end when its last handle is closed; nullptr when the system
// refuses one (the caller then ends the program alone).
HANDLE crear_trabajo() {
    HANDLE trabajo = ::CreateJobObjectW(nullptr, nullptr);
    if (trabajo == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &limites,
                                   sizeof limites)) {
        ::CloseHandle(trabajo);
        return nullptr;
    }
    return trabajo;
}

}  // namespace

Resultado<std::unique_ptr<ProcesoHijo>> lanzar_hijo(const std::filesystem::path& programa,
                                                    std::span<const std::string> argumentos) {
    std::wstring linea = ancho(linea_de_ordenes_windows(utf8_de_ruta(programa), argumentos));
    std::wstring aplicacion = programa.has_parent_path() ? programa.wstring() : std::wstring();
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION proceso{};
    // Suspended until it is in the job, so nothing it starts escapes it.
    if (!::CreateProcessW(aplicacion.empty() ? nullptr : aplicacion.c_str(), linea.data(), nullptr,
                          nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                          &inicio, &proceso)) {
        return fallo(error_de_windows(::GetLastError()));
    }
    HANDLE trabajo = crear_trabajo();
    if (trabajo != nullptr && !::AssignProcessToJobObject(trabajo, proceso.hProcess)) {
        // An installer started inside a job that allows no other (older systems) ends only the
        // program itself.
        ::CloseHandle(trabajo);
        trabajo = nullptr;
    }
    ::ResumeThread(proceso.hThread);
    ::CloseHandle(proceso.hThread);
    return std::make_unique<HijoWindows>(proceso.hProcess, trabajo);
}

std::optional<std::filesystem::path> buscar_en_path(std::string_view) {
    return std::nullopt;
}

namespace {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: the program's manifest asks to run
// as administrator.
constexpr DWORD kElevacionNecesaria = 740;

// The program started through the shell with the "runas" verb: Windows shows its elevation
// prompt, which a program whose manifest asks to run as administrator needs and
// CreateProcessW cannot show.
Resultado<void> lanzar_elevado(const std::filesystem::path& programa,
                               std::span<const std::string> argumentos,
                               const std::optional<std::filesystem::path>& carpeta) {
    // The arguments as a command line without the program (`"x" ` cut off its front).
    const std::string linea = linea_de_ordenes_windows("x", argumentos);
    const std::wstring parametros = ancho(std::string_view(linea).substr(linea.size() > 4 ? 4 : linea.size()));
    const std::wstring archivo = programa.wstring();
    const std::wstring directorio = carpeta ? carpeta->wstring() : std::wstring();
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = archivo.c_str();
    info.lpParameters = parametros.empty() ? nullptr : parametros.c_str();
    info.lpDirectory = directorio.empty() ? nullptr : directorio.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL hecho = ::ShellExecuteExW(&info);
    const DWORD codigo = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!hecho) return fallo(error_de_windows(codigo));  // 1223: the player said no
    return {};
}

}  // namespace

Resultado<void> lanzar_desacoplado(const std::filesystem::path& programa,
                                   std::span<const std::string> argumentos,
                                   const std::optional<std::filesystem::path>& carpeta) {
    auto proceso = crear_proceso(programa, argumentos, carpeta, false);
    if (!proceso && proceso.error() == kElevacionNecesaria) {
        return lanzar_elevado(programa, argumentos, carpeta);
    }
    if (!proceso) return fallo(error_de_windows(proceso.error()));
    // Nothing of the new process is kept: it runs on its own.
    ::CloseHandle(proceso->hThread);
    ::CloseHandle(proceso->hProcess);
    return {};
}

Resultado<int> ejecutar_y_esperar(const std::filesystem::path& programa,
                                  std::span<const std::string> argumentos) {
    auto proceso = crear_proceso(programa, argumentos, std::nullopt, true);
    if (!proceso) return fallo(error_de_windows(proceso.error()));
    ::CloseHandle(proceso->hThread);
    ::WaitForSingleObject(proceso->hProcess, INFINITE);
    DWORD codigo = 0;
    const BOOL leido = ::GetExitCodeProcess(proceso->hProcess, &codigo);
    const DWORD error = ::GetLastError();
    ::CloseHandle(proceso->hProcess);
    if (!leido) return fallo(error_de_windows(error));
    return static_cast<int>(codigo);
}

Resultado<void> abrir_carpeta(const std::filesystem::path& carpeta) {
    wchar_t windows[MAX_PATH + 1];
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return fallo(error_de_windows(::GetLastError()));
    const std::string argumentos[] = {utf8_de_ruta(carpeta)};
    return lanzar_desacoplado(ruta_explorer(std::filesystem::path(std::wstring(windows, n))),
                              argumentos, std::nullopt);
}

}  // namespace vk
