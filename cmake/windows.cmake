# The Windows programs: their resources (manifest, icon, version information), the imports
# loaded only from the system folder, and the Authenticode signature. Included by the top
# CMakeLists.txt once the libraries are found.

enable_language(RC)

# The system libraries the programs import that are not among Windows' KnownDLLs (which always
# come from the system folder). Windows resolves imports before the program runs, looking
# first in the program's own folder: a player runs the installer from Downloads, where any web
# page may have left a "bcrypt.dll". These are delay-loaded instead: loaded on first use,
# after start-up told Windows to take libraries from the system folder only
# (plataforma/arranque.hpp). The import libraries of mingw-w64 never change, so the
# delay-import ones are made once, when the build is configured.
set(VK_DLL_DIFERIDAS bcrypt crypt32 winmm iphlpapi secur32)
find_program(VK_MINGW_NM ${VK_WIN_TRIPLE}-nm REQUIRED)
find_program(VK_MINGW_DLLTOOL ${VK_WIN_TRIPLE}-dlltool REQUIRED)
set(VK_IMPORTACIONES_DIFERIDAS "")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generado")
foreach(_dll IN LISTS VK_DLL_DIFERIDAS)
  find_library(VK_IMPORTACION_${_dll} ${_dll} REQUIRED)
  set(_diferida "${CMAKE_BINARY_DIR}/generado/lib${_dll}-diferida.a")
  if(NOT EXISTS "${_diferida}" OR "${VK_IMPORTACION_${_dll}}" IS_NEWER_THAN "${_diferida}")
    execute_process(
      COMMAND "${PROJECT_SOURCE_DIR}/tools/windows/diferida.sh" "${VK_MINGW_NM}"
              "${VK_MINGW_DLLTOOL}" "${VK_IMPORTACION_${_dll}}" "${_dll}.dll" "${_diferida}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(VK_DIFERIDA_${_dll} "${_diferida}")
endforeach()

# Every mention of those libraries in what the programs link (the static libcrypto, libcurl and
# cpp-httplib bring theirs) becomes the delay-import library.
function(vk_diferir_importaciones objetivo)
  get_target_property(_libs ${objetivo} INTERFACE_LINK_LIBRARIES)
  if(NOT _libs)
    return()
  endif()
  foreach(_dll IN LISTS VK_DLL_DIFERIDAS)
    list(TRANSFORM _libs REPLACE "^(\\$<LINK_ONLY:)?(-l)?${_dll}(>)?$" "${VK_DIFERIDA_${_dll}}")
    list(TRANSFORM _libs REPLACE "^.*/lib${_dll}\\.a$" "${VK_DIFERIDA_${_dll}}")
  endforeach()
  set_property(TARGET ${objetivo} PROPERTY INTERFACE_LINK_LIBRARIES "${_libs}")
endfunction()

set(VK_EDITOR "Vorn & Kethe" CACHE STRING "The publisher, as the programs' version information names it")
set(VK_FIRMA_PFX "" CACHE FILEPATH
  "PKCS#12 file (.pfx) with the Authenticode code-signing certificate, its chain and its key; empty: the programs are not signed")
set(VK_FIRMA_CLAVE "" CACHE FILEPATH
  "File holding the password of VK_FIRMA_PFX on its first line; empty: a PFX without password")
set(VK_FIRMA_SELLO "" CACHE STRING
  "RFC 3161 time-stamp server for the signature (https://...); empty: no time stamp")

# The manifest, shared by both programs.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _vk_v "${PROJECT_VERSION}")
set(VK_VERSION_WINDOWS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(VK_VERSION_COMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VK_IDENTIFICADOR "kethe.vorn.installer")
set(VK_PRODUCTO "Vorn &amp; Kethe Setup")
set(VK_MANIFIESTO "${CMAKE_BINARY_DIR}/generado/vk-installer.manifest")
configure_file("${PROJECT_SOURCE_DIR}/vk-installer/windows/vk-installer.manifest.in"
  "${VK_MANIFIESTO}" @ONLY)
set(VK_PRODUCTO "Vorn & Kethe Setup")
set(VK_ICONO "${PROJECT_SOURCE_DIR}/vk-installer/windows/vk-installer.ico")

# The resource script of program `nombre` (without .exe), described as `descripcion`, into
# the variable `salida`.
function(vk_recursos_windows salida nombre descripcion)
  set(VK_NOMBRE_INTERNO "${nombre}")
  set(VK_DESCRIPCION "${descripcion}")
  set(_rc "${CMAKE_BINARY_DIR}/generado/${nombre}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/vk-installer/windows/vk-installer.rc.in" "${_rc}" @ONLY)
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${VK_MANIFIESTO};${VK_ICONO}")
  set(${salida} "${_rc}" PARENT_SCOPE)
endfunction()

# Signs the program of target `objetivo` after each link, when a certificate is given.
function(vk_firmar objetivo descripcion)
  if(NOT VK_FIRMA_PFX)
    return()
  endif()
  find_program(VK_OSSLSIGNCODE osslsigncode REQUIRED)
  add_custom_command(TARGET ${objetivo} POST_BUILD
    COMMAND "${PROJECT_SOURCE_DIR}/tools/windows/firmar.sh"
            "${VK_FIRMA_PFX}" "${VK_FIRMA_CLAVE}" "${VK_FIRMA_SELLO}" "${descripcion}"
            "$<TARGET_FILE:${objetivo}>"
    COMMENT "Signing ${objetivo}"
    VERBATIM)
endfunction()
