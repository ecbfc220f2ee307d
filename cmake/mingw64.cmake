# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++ 12, POSIX threads, so
# std::thread and friends work), linking everything statically into self-contained .exe files.
# Programs the build runs (the page bundler) and the tests run under Wine through
# tools/windows/wine.sh.
#
# The libraries come from the prefix that tools/windows/dependencias.sh fills (VK_WIN_PREFIX,
# by default build/win-deps/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VK_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VK_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VK_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VK_WIN_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${VK_WIN_TRIPLE}-gcc-posix)

if(NOT VK_WIN_PREFIX)
  if(DEFINED ENV{VK_WIN_PREFIX})
    set(VK_WIN_PREFIX "$ENV{VK_WIN_PREFIX}")
  else()
    get_filename_component(VK_WIN_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/win-deps/prefix" ABSOLUTE)
  endif()
endif()
# try_compile() projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VK_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${VK_WIN_PREFIX}" /usr/${VK_WIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${VK_WIN_PREFIX}")

# pkg-config must see only the Windows prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${VK_WIN_PREFIX}/lib/pkgconfig:${VK_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine.sh")
