#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "plataforma/carpetas.hpp"
#include "plataforma/carpetas_conocidas.hpp"
#include "plataforma/enlaces_windows.hpp"
#include "plataforma/error_windows.hpp"
#include "plataforma/ruta_larga_windows.hpp"
#include "plataforma/utf16_windows.hpp"

namespace vk {
namespace {

// Where the root of a long path ends: after "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t largo_de_raiz(const std::wstring& larga) {
    constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
    if (larga.starts_with(kUnc)) {
        const std::size_t servidor = larga.find(L'\\', kUnc.size());
        if (servidor == std::wstring::npos) return larga.size();
        const std::size_t recurso = larga.find(L'\\', servidor + 1);
        return recurso == std::wstring::npos ? larga.size() : recurso + 1;
    }
    return std::min<std::size_t>(larga.size(), 7);  // \\?\C:\  .
}

// The user's SID as text ("S-1-5-21-..."), from this process's token.
std::optional<std::wstring> sid_del_usuario() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD largo = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &largo);
    std::vector<unsigned char> datos(largo);
    std::optional<std::wstring> sid;
    if (largo > 0 && ::GetTokenInformation(token, TokenUser, datos.data(), largo, &largo)) {
        wchar_t* texto = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(datos.data())->User.Sid,
                                     &texto)) {
            sid = texto;
            ::LocalFree(texto);
        }
    }
    ::CloseHandle(token);
    return sid;
}

// The protected list: no entry inherited from above; full control for SYSTEM, the
// Administrators and this user; read and run (0x1200a9) for the Users group. Every entry is
// passed on to the folders and files inside.
struct DescriptorProtegido {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~DescriptorProtegido() {
        if (descriptor != nullptr) ::LocalFree(descriptor);
    }
};

// Creates `carpeta` with that list; the system's error code, or ERROR_SUCCESS.
DWORD crear_protegida(const std::wstring& carpeta) {
    auto sid = sid_del_usuario();
    if (!sid) return ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_ACCESS_DENIED;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + *sid +
                              L")(A;OICI;0x1200a9;;;BU)";
    DescriptorProtegido protegido;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &protegido.descriptor, nullptr)) {
        return ::GetLastError();
    }
    SECURITY_ATTRIBUTES atributos{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = protegido.descriptor,
                                  .bInheritHandle = FALSE};
    if (!::CreateDirectoryW(carpeta.c_str(), &atributos)) return ::GetLastError();
    return ERROR_SUCCESS;
}

// True when `larga` is the profile folder or inside it; false when the profile is unknown.
bool en_el_perfil(const std::wstring& larga) {
    const std::optional<std::filesystem::path> perfil = perfil_del_sistema();
    if (!perfil) return false;
    std::wstring base = ruta_larga(*perfil);
    while (base.size() > largo_de_raiz(base) && base.back() == L'\\')
        base.pop_back();
    if (larga.size() < base.size()) return false;
    if (larga.size() > base.size() && larga[base.size()] != L'\\') return false;
    return ::CompareStringOrdinal(larga.c_str(), static_cast<int>(base.size()), base.c_str(),
                                  static_cast<int>(base.size()), TRUE) == CSTR_EQUAL;
}

Error error_al_crear(DWORD codigo, const std::wstring& carpeta) {
    Error e = error_de_windows(codigo);
    if (codigo != ERROR_ACCESS_DENIED) return e;
    const std::string nombre =
        utf8_de_utf16(carpeta.starts_with(LR"(\\?\)") ? carpeta.substr(4) : carpeta)
            .value_or("?");
    return std::move(e)
        .con_contexto(fmt::format(
            "{}: sin permiso para crear la carpeta; elige otra carpeta o pide permiso de "
            "escritura para tu usuario",
            nombre))
        .marcar_permanente();
}

}  // namespace

Resultado<void> crear_carpetas(const std::filesystem::path& carpeta) {
    std::wstring larga = ruta_larga(carpeta);
    while (larga.size() > largo_de_raiz(larga) && larga.back() == L'\\')
        larga.pop_back();

    // From the folder up to the first that exists.
    std::vector<std::wstring> faltan;
    std::wstring actual = larga;
    while (true) {
        const DWORD atributos = ::GetFileAttributesW(actual.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES) {
            // A file on the way: what Windows itself says of it ("the directory name is
            // invalid"), which no retry cures.
            if ((atributos & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return fallo(error_de_windows(ERROR_DIRECTORY).marcar_permanente());
            }
            if (actual == larga && (atributos & FILE_ATTRIBUTE_REPARSE_POINT) &&
                es_enlace_en(larga) != EsEnlace::no) {
                return fallo(error_de_enlace(carpeta));
            }
            break;
        }
        const DWORD codigo = ::GetLastError();
        if (codigo != ERROR_FILE_NOT_FOUND && codigo != ERROR_PATH_NOT_FOUND) {
            return fallo(error_de_windows(codigo));
        }
        faltan.push_back(actual);
        const std::size_t barra = actual.find_last_of(L'\\');
        if (barra == std::wstring::npos || barra < largo_de_raiz(actual)) break;
        actual.resize(barra);
    }

    // Outermost first; only that one gets the protected list, the rest inherit it.
    bool primera = true;
    for (auto it = faltan.rbegin(); it != faltan.rend(); ++it) {
        DWORD codigo = ERROR_SUCCESS;
        if (primera && !en_el_perfil(*it)) {
            codigo = crear_protegida(*it);
        } else if (!::CreateDirectoryW(it->c_str(), nullptr)) {
            codigo = ::GetLastError();
        }
        primera = false;
        if (codigo == ERROR_SUCCESS) continue;
        // Made in the meantime by someone else (two commands at once): fine if a folder.
        const DWORD atributos = ::GetFileAttributesW(it->c_str());
        if (codigo == ERROR_ALREADY_EXISTS && atributos != INVALID_FILE_ATTRIBUTES &&
            (atributos & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        return fallo(error_al_crear(codigo, *it));
    }
    return {};
}

Resultado<std::vector<std::string>> nombres_en_carpeta(const std::filesystem::path& carpeta) {
    auto abierta = abrir_carpeta_sin_seguir(carpeta);
    if (!abierta) return fallo(std::move(abierta.error()));
    const HANDLE h = abierta->get();

    std::vector<std::string> nombres;
    // 64 KiB of entries per call; the first call starts from the beginning of the folder.
    auto bufer = std::make_unique<std::uint64_t[]>(8192);
    FILE_INFO_BY_HANDLE_CLASS clase = FileIdBothDirectoryRestartInfo;
    while (true) {
        if (!::GetFileInformationByHandleEx(h, clase, bufer.get(), 8192 * sizeof(std::uint64_t))) {
            const DWORD codigo = ::GetLastError();
            if (codigo == ERROR_NO_MORE_FILES) break;
            return fallo(error_de_windows(codigo));
        }
        clase = FileIdBothDirectoryInfo;
        auto* p = reinterpret_cast<const unsigned char*>(bufer.get());
        while (true) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(p);
            const std::wstring_view nombre(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (nombre != L"." && nombre != L"..") {
                // A name no UTF-8 can carry is not one of ours: skipped.
                if (auto utf8 = utf8_de_utf16(nombre)) nombres.push_back(std::move(*utf8));
            }
            if (e->NextEntryOffset == 0) break;
            p += e->NextEntryOffset;
        }
    }
    return nombres;
}

}  // namespace vk
