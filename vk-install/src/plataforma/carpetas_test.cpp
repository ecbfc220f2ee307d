#include "plataforma/carpetas.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "apoyo/entorno_temporal.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/carpetas_conocidas.hpp"

namespace vk {
namespace {

using prueba::escribir_archivo;
using prueba::leer_archivo;
namespace fs = std::filesystem;

// A folder nested past 260 characters, as a player may choose: Windows refuses such a path
// unless it is given in its long form. Every operation an install makes on it works.
TEST(Carpetas, UnaRutaDeMasDe260Caracteres) {
    prueba::CarpetaTemporal tmp;
    fs::path honda = tmp.ruta();
    while (honda.native().size() < 320)
        honda /= "una carpeta con un nombre largo \u011f";
    const fs::path bloques = honda / "blocks";
    ASSERT_TRUE(crear_carpetas(bloques));
    ASSERT_TRUE(crear_carpetas(bloques));  // already there: fine

    const fs::path parcial = bloques / "00000001.vkb.0123456789abcdef.part";
    auto f = Fichero::abrir(parcial, Fichero::Modo::crear);
    ASSERT_TRUE(f) << f.error().completo();
    ASSERT_TRUE(f->escribir("bloque"));
    ASSERT_TRUE(f->sincronizar());
    ASSERT_TRUE(f->cerrar());
    auto anexo = Fichero::abrir(parcial, Fichero::Modo::anexar);
    ASSERT_TRUE(anexo) << anexo.error().completo();
    ASSERT_TRUE(anexo->escribir(" uno"));
    ASSERT_TRUE(anexo->cerrar());

    const Archivos& a = archivos_del_sistema();
    ASSERT_TRUE(a.renombrar(parcial, bloques / "00000001.vkb"));
    EXPECT_EQ(largo_de_archivo(bloques / "00000001.vkb"), 10u);
    EXPECT_EQ(leer_archivo_entero(bloques / "00000001.vkb", 100), "bloque uno");
    auto nombres = nombres_en_carpeta(bloques);
    ASSERT_TRUE(nombres) << nombres.error().completo();
    EXPECT_EQ(*nombres, std::vector<std::string>{"00000001.vkb"});
    EXPECT_TRUE(a.borrar(bloques / "00000001.vkb"));
    EXPECT_EQ(largo_de_archivo(bloques / "00000001.vkb"), std::nullopt);
}

TEST(Carpetas, CrearListarYLoQueNoEsUnaCarpeta) {
    prueba::CarpetaTemporal tmp;
    ASSERT_TRUE(crear_carpetas(tmp / "a" / "b" / "c"));
    escribir_archivo(tmp / "a" / "uno", "1");
    escribir_archivo(tmp / "a" / "b" / "dos", "2");
    auto nombres = nombres_en_carpeta(tmp / "a");
    ASSERT_TRUE(nombres);
    std::ranges::sort(*nombres);
    EXPECT_EQ(*nombres, (std::vector<std::string>{"b", "uno"}));

    // A file where a folder should be: permanent, no retry cures it.
    auto r = crear_carpetas(tmp / "a" / "uno" / "x");
    ASSERT_FALSE(r);
    auto sobre = crear_carpetas(tmp / "a" / "uno");
    ASSERT_FALSE(sobre);
    EXPECT_TRUE(sobre.error().permanente()) << sobre.error().completo();
    EXPECT_FALSE(nombres_en_carpeta(tmp / "falta"));
    EXPECT_FALSE(nombres_en_carpeta(tmp / "a" / "uno"));
}

#ifdef _WIN32
// A junction (a mount point) at `enlace` pointing to the folder `destino`, which any user may
// make: the shape of "blocks" moved to another disk with `mklink /J`. False where the system
// cannot make one (Wine).
bool crear_union(const fs::path& enlace, const fs::path& destino) {
    if (!::CreateDirectoryW(enlace.c_str(), nullptr)) return false;
    HANDLE h = ::CreateFileW(enlace.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring sustituto = L"\\??\\" + fs::absolute(destino).wstring();
    const std::wstring visible = fs::absolute(destino).wstring();
    // REPARSE_DATA_BUFFER of a mount point: tag, length, reserved, then four offsets and
    // lengths (in bytes) of the two names that follow, each ending in a null.
    std::vector<WORD> datos(8 + sustituto.size() + visible.size() + 2);
    auto* cabecera = reinterpret_cast<DWORD*>(datos.data());
    cabecera[0] = IO_REPARSE_TAG_MOUNT_POINT;
    datos[4] = 0;
    datos[5] = static_cast<WORD>(sustituto.size() * 2);
    datos[6] = static_cast<WORD>(sustituto.size() * 2 + 2);
    datos[7] = static_cast<WORD>(visible.size() * 2);
    std::copy(sustituto.begin(), sustituto.end(), datos.begin() + 8);
    std::copy(visible.begin(), visible.end(), datos.begin() + 8 + sustituto.size() + 1);
    datos[2] = static_cast<WORD>((datos.size() - 4) * 2);  // the bytes after the header
    DWORD n = 0;
    const BOOL hecho = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, datos.data(),
                                         static_cast<DWORD>(datos.size() * 2), nullptr, 0, &n,
                                         nullptr);
    ::CloseHandle(h);
    if (!hecho) ::RemoveDirectoryW(enlace.c_str());
    return hecho;
}
#endif

// A link or junction in the place of the block store ("blocks" moved to another disk, or
// planted): never listed, pruned or written through.
TEST(Carpetas, UnEnlaceEnLugarDeLaCarpetaSeRechaza) {
    prueba::CarpetaTemporal tmp;
    prueba::CarpetaTemporal otra;
    escribir_archivo(otra / "00000009.vkb", "ajeno");
#ifdef _WIN32
    if (!crear_union(tmp / "blocks", otra.ruta())) {
        GTEST_SKIP() << "sin uniones aquí (Wine no las hace)";
    }
#else
    fs::create_directory_symlink(otra.ruta(), tmp / "blocks");
#endif
    auto creada = crear_carpetas(tmp / "blocks");
    ASSERT_FALSE(creada);
    EXPECT_TRUE(creada.error().permanente());
    EXPECT_NE(creada.error().completo().find("es un enlace"), std::string::npos);
    auto nombres = nombres_en_carpeta(tmp / "blocks");
    ASSERT_FALSE(nombres);
    EXPECT_NE(nombres.error().completo().find("es un enlace"), std::string::npos);
    EXPECT_EQ(leer_archivo(otra / "00000009.vkb"), "ajeno");
}

#ifdef _WIN32
// The access list a folder gets, read back from the system: whether it is protected from the
// list above it, and its entries as (SID, rights, inherited by what is inside).
struct Lista {
    bool protegida = false;
    std::vector<std::tuple<std::string, DWORD, bool>> entradas;
};

std::string texto_sid(PSID sid) {
    wchar_t* texto = nullptr;
    if (!::ConvertSidToStringSidW(sid, &texto)) return "?";
    std::string salida;
    for (const wchar_t* p = texto; *p; ++p)
        salida.push_back(static_cast<char>(*p));
    ::LocalFree(texto);
    return salida;
}

Lista lista_de(const fs::path& carpeta) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    Lista lista;
    if (::GetNamedSecurityInfoW(carpeta.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        return lista;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    lista.protegida = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const bool hereda = (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                            (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        lista.entradas.emplace_back(texto_sid(&ace->SidStart), ace->Mask, hereda);
    }
    ::LocalFree(sd);
    return lista;
}

// A folder made under a drive's root (the default "C:\Vorn & Kethe") would inherit the root's
// "any signed-in user may change it": it gets a protected list of its own, passed to what is
// made inside. One made inside the user's profile keeps the profile's.
TEST(Carpetas, FueraDelPerfilUnaListaProtegida) {
    wchar_t sistema[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(sistema, MAX_PATH), 2u);
    const fs::path raiz = fs::path(std::wstring(sistema, 3));  // "C:\"
    const fs::path carpeta = raiz / ("vk-prueba-lista-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(carpeta);
    // Wine keeps no access list of its own: it makes one up from the Unix mode bits. A folder
    // made with a protected list and read back tells whether the system keeps them at all.
    const fs::path sonda = raiz / ("vk-prueba-sonda-" + std::to_string(::GetCurrentProcessId()));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES atributos{sizeof atributos, descriptor, FALSE};
    ::CreateDirectoryW(sonda.c_str(), &atributos);
    ::LocalFree(descriptor);
    const bool guarda_listas = lista_de(sonda).protegida;
    fs::remove_all(sonda);
    if (!guarda_listas) GTEST_SKIP() << "este sistema no guarda listas de acceso (Wine)";

    ASSERT_TRUE(crear_carpetas(carpeta / "blocks"));

    const Lista lista = lista_de(carpeta);
    EXPECT_TRUE(lista.protegida);
    const auto tiene = [&](const std::string& sid, DWORD derechos) {
        return std::ranges::find(lista.entradas, std::tuple(sid, derechos, true)) !=
               lista.entradas.end();
    };
    EXPECT_TRUE(tiene("S-1-5-18", FILE_ALL_ACCESS));      // SYSTEM
    EXPECT_TRUE(tiene("S-1-5-32-544", FILE_ALL_ACCESS));  // Administrators
    EXPECT_TRUE(tiene("S-1-5-32-545", 0x1200a9));         // Users: read and run
    EXPECT_EQ(lista.entradas.size(), 4u);                  // and the user who made it
    EXPECT_FALSE(lista_de(carpeta / "blocks").protegida);  // inherits it
    EXPECT_EQ(lista_de(carpeta / "blocks").entradas.size(), 4u);
    fs::remove_all(carpeta);

    prueba::CarpetaTemporal dentro;  // the temporary folder is in the profile
    const auto perfil = perfil_del_sistema();
    ASSERT_TRUE(perfil);
    ASSERT_TRUE(crear_carpetas(dentro / "nueva"));
    EXPECT_FALSE(lista_de(dentro / "nueva").protegida);
}
#endif

}  // namespace
}  // namespace vk
