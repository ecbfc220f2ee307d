# BLAKE3 from the official C sources that Debian ships with the Rust crate, compiled
# here with the x86-64 assembly paths so hashing runs at full speed.
set(VK_BLAKE3_DIR "" CACHE PATH "Folder holding the BLAKE3 C sources (blake3.c, blake3.h, ...)")
if(NOT VK_BLAKE3_DIR)
  file(GLOB _vk_blake3_candidatos LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
  list(SORT _vk_blake3_candidatos COMPARE NATURAL ORDER DESCENDING)
  list(GET _vk_blake3_candidatos 0 _vk_blake3_primero)
  if(_vk_blake3_primero AND EXISTS "${_vk_blake3_primero}/blake3.c")
    set(VK_BLAKE3_DIR "${_vk_blake3_primero}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT VK_BLAKE3_DIR OR NOT EXISTS "${VK_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR
    "BLAKE3 C sources not found. Install Debian's librust-blake3-dev (./run does) "
    "or set VK_BLAKE3_DIR to a folder holding blake3.c.")
endif()

set(_b3 "${VK_BLAKE3_DIR}")
add_library(blake3 STATIC
  ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # The assembly follows the target's calling convention: System V on Linux, Microsoft x64
  # (in GNU syntax, for mingw) on Windows.
  if(WIN32)
    set(_b3_abi windows_gnu)
  else()
    set(_b3_abi unix)
  endif()
  target_sources(blake3 PRIVATE
    ${_b3}/blake3_sse2_x86-64_${_b3_abi}.S ${_b3}/blake3_sse41_x86-64_${_b3_abi}.S
    ${_b3}/blake3_avx2_x86-64_${_b3_abi}.S ${_b3}/blake3_avx512_x86-64_${_b3_abi}.S)
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${_b3})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The sanitizers add nothing on this well-tested code and slow every hash down.
target_compile_options(blake3 PRIVATE -fno-sanitize=all -O3)
