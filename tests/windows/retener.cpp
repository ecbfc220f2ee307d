// vk-retener <file>: holds <file> open for reading, letting others read it but neither
// write, rename nor delete it (as the running game holds its blocks), prints "retenido" once
// it does, and lets go when its standard input ends. Exit status 1 when it cannot open it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE h = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("no se pudo abrir (%lu)\n", ::GetLastError());
        return 1;
    }
    std::printf("retenido\n");
    std::fflush(stdout);
    char c;
    DWORD leidos = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &leidos, nullptr) && leidos > 0) {
    }
    ::CloseHandle(h);
    return 0;
}
