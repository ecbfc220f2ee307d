#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (SHA-256), with Debian's osslsigncode:
#
#   tools/windows/firmar.sh <pfx> <password file or ""> <time-stamp URL or ""> <description> <program.exe>
#
# The certificate comes from a PKCS#12 file (the code-signing certificate, its chain and its
# key); its password, if any, from the first line of a file, never from the command line. With
# a time-stamp server the signature stays valid after the certificate expires. The build calls
# this after linking each program when VK_FIRMA_PFX is set (cmake/windows.cmake).
set -euo pipefail
pfx=$1 clave=$2 sello=$3 descripcion=$4 programa=$5
argumentos=(sign -pkcs12 "$pfx" -h sha256 -n "$descripcion")
[ -z "$clave" ] || argumentos+=(-readpass "$clave")
[ -z "$sello" ] || argumentos+=(-ts "$sello")
firmado="$programa.firmado"
rm -f "$firmado"
osslsigncode "${argumentos[@]}" -in "$programa" -out "$firmado" >/dev/null
mv -f "$firmado" "$programa"
