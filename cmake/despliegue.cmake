# Deployment values: where the installer downloads from and which keys and pins it trusts.
# They are settings of the build, never literals in the code. A development build gets safe
# defaults (endpoints under the reserved .example domain, key pairs made at configure time);
# a Release build must be given every value explicitly.

set(VK_DEPOT_DEFAULT "" CACHE STRING "Default depot base URL (https://...)")
set(VK_BLOQUES_DEFAULT "" CACHE STRING "Default block-store base URL (https://...)")
set(VK_CLAVE_REPO "" CACHE STRING "Ed25519 public key that signs the block manifest, 64 hex characters")
set(VK_CLAVE_CI "" CACHE STRING "Ed25519 public key that signs the binaries manifest, 64 hex characters")
# Compiled-in BLAKE3 pins of the six core binaries (64 lower-case hex characters each).
set(VK_PIN_HUB_EXE "" CACHE STRING "BLAKE3 pin of hub.exe")
set(VK_PIN_VKRT_DLL "" CACHE STRING "BLAKE3 pin of vkrt.dll")
set(VK_PIN_D3D9_DLL "" CACHE STRING "BLAKE3 pin of d3d9.dll")
set(VK_PIN_VK_UI_DLL "" CACHE STRING "BLAKE3 pin of vk-ui.dll")
set(VK_PIN_VK_SESSION_EXE "" CACHE STRING "BLAKE3 pin of vk-session.exe")
set(VK_PIN_ARCHIVEMANAGER_DLL "" CACHE STRING "BLAKE3 pin of ArchiveManager.dll")
# The 32-byte key of the keystream that scrambles the local copy of the block manifest
# (blocks/index.vk). Every build uses the same fixed value unless told otherwise, so that any
# build reads the copies that any other build wrote; a copy scrambled under another key reads
# as absent.
set(VK_CLAVE_MEZCLA "1cdace32dc5f9684904df7454bc9ed56b742d3d444ae25e791d305353f16fa7b"
    CACHE STRING "Keyed-BLAKE3 key that scrambles the local block manifest copy, 64 hex characters")

set(_vk_es_release FALSE)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_vk_es_release TRUE)
endif()

set(_vk_faltan "")
foreach(_v VK_DEPOT_DEFAULT VK_BLOQUES_DEFAULT VK_CLAVE_REPO VK_CLAVE_CI
        VK_PIN_HUB_EXE VK_PIN_VKRT_DLL VK_PIN_D3D9_DLL VK_PIN_VK_UI_DLL
        VK_PIN_VK_SESSION_EXE VK_PIN_ARCHIVEMANAGER_DLL)
  if("${${_v}}" STREQUAL "")
    list(APPEND _vk_faltan ${_v})
  endif()
endforeach()
if(_vk_es_release AND _vk_faltan)
  list(JOIN _vk_faltan ", " _vk_lista)
  message(FATAL_ERROR
    "A Release build needs every deployment value set explicitly; missing: ${_vk_lista}. "
    "Pass them with -D<NAME>=<value> (see README, 'Deployment settings').")
endif()

# Development defaults.
if(VK_DEPOT_DEFAULT STREQUAL "")
  set(VK_DEPOT_DEFAULT "https://depot.vorn-kethe.example")
endif()
if(VK_BLOQUES_DEFAULT STREQUAL "")
  set(VK_BLOQUES_DEFAULT "https://bloques.vorn-kethe.example")
endif()

# Development pins: BLAKE3 of the development sample binaries, whose content is the line
# "Vorn & Kethe development build: <name>\n" repeated 2048 times (tools make the same files).
# VK_PINES_DE_DESARROLLO tells the code (and the tests that check the rule) whether all six
# pins are these development values.
set(VK_PINES_DE_DESARROLLO true)
macro(_vk_pin_por_defecto var valor)
  if(${var} STREQUAL "")
    set(${var} "${valor}")
  endif()
  if(NOT "${${var}}" STREQUAL "${valor}")
    set(VK_PINES_DE_DESARROLLO false)
  endif()
endmacro()
_vk_pin_por_defecto(VK_PIN_HUB_EXE "4fddb5c64afa0789611cdcc095d35ab24535494dc159320fe9f52a43de4eef8f")
_vk_pin_por_defecto(VK_PIN_VKRT_DLL "3e5ca1adbc861c4a6dfab1a63457cd6390d686e3a5803a5ec0fc8c50208f770d")
_vk_pin_por_defecto(VK_PIN_D3D9_DLL "bdcf95ab87fd65cef5a9052164040ccb8180b4af72073fbc7c8aeccfc0fdfa82")
_vk_pin_por_defecto(VK_PIN_VK_UI_DLL "7f24c27caee8f06ce0b2f5713b1b26bd1c880ae940e5a60e38c9025d66cfcd65")
_vk_pin_por_defecto(VK_PIN_VK_SESSION_EXE "adc3f41382da9043e4046080d2aee1d38e8d06817a2fbfb908b913f1c84d0c31")
_vk_pin_por_defecto(VK_PIN_ARCHIVEMANAGER_DLL "8276ccd46e23e4912db834ad3f7749a9749d9a345840655c34d9754b15f1e8e9")

# Development keys: an Ed25519 pair per role, made once per build folder. The private
# halves stay in <build>/keys and are what the publisher tool signs with in tests and the demo.
find_program(VK_OPENSSL_CLI openssl)
function(_vk_clave_desarrollo rol var)
  if(NOT "${${var}}" STREQUAL "")
    return()
  endif()
  if(NOT VK_OPENSSL_CLI)
    message(FATAL_ERROR "openssl is needed to make the development key pairs (or set ${var})")
  endif()
  set(_pem "${CMAKE_BINARY_DIR}/keys/${rol}.pem")
  if(NOT EXISTS "${_pem}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/keys")
    execute_process(COMMAND ${VK_OPENSSL_CLI} genpkey -algorithm ed25519 -out "${_pem}"
                    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make ${_pem}: ${_err}")
    endif()
  endif()
  set(_der "${CMAKE_BINARY_DIR}/keys/${rol}.pub.der")
  execute_process(COMMAND ${VK_OPENSSL_CLI} pkey -in "${_pem}" -pubout -outform DER -out "${_der}"
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not read the public half of ${_pem}: ${_err}")
  endif()
  # An Ed25519 SubjectPublicKeyInfo is 12 bytes of header followed by the 32 key bytes.
  file(READ "${_der}" _hex HEX)
  string(LENGTH "${_hex}" _n)
  math(EXPR _desde "${_n} - 64")
  string(SUBSTRING "${_hex}" ${_desde} 64 _clave)
  set(${var} "${_clave}" PARENT_SCOPE)
endfunction()
_vk_clave_desarrollo(repo VK_CLAVE_REPO)
_vk_clave_desarrollo(ci VK_CLAVE_CI)

foreach(_v VK_CLAVE_REPO VK_CLAVE_CI VK_CLAVE_MEZCLA VK_PIN_HUB_EXE VK_PIN_VKRT_DLL VK_PIN_D3D9_DLL
        VK_PIN_VK_UI_DLL VK_PIN_VK_SESSION_EXE VK_PIN_ARCHIVEMANAGER_DLL)
  if(NOT "${${_v}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${_v} must be lower-case hexadecimal, got '${${_v}}'")
  endif()
  string(LENGTH "${${_v}}" _n)
  if(NOT _n EQUAL 64)
    message(FATAL_ERROR "${_v} must be 64 hexadecimal characters, got ${_n}")
  endif()
endforeach()

set(VK_DESPLIEGUE_HPP "${CMAKE_BINARY_DIR}/generado/vk/despliegue.hpp")
configure_file("${CMAKE_CURRENT_LIST_DIR}/despliegue.hpp.in" "${VK_DESPLIEGUE_HPP}" @ONLY)
