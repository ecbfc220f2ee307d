#!/usr/bin/env bash
# Makes the delay-import library of one system DLL from mingw-w64's import library for it:
#
#   tools/windows/diferida.sh <nm> <dlltool> <libX.a> <X.dll> <out.a>
#
# A program linked with it loads the DLL on the first call into it, through LoadLibrary and so
# from wherever the program told Windows to take libraries from (plataforma/arranque.hpp: the
# system folder only), instead of at start, when Windows looks beside the program first.
set -euo pipefail
nm=$1 dlltool=$2 importacion=$3 dll=$4 salida=$5
def=$(mktemp)
trap 'rm -f "$def"' EXIT
{
  printf 'LIBRARY %s\nEXPORTS\n' "$dll"
  "$nm" -g --defined-only "$importacion" | awk '$2 == "T" { print $3 }' | sort -u
} >"$def"
"$dlltool" --input-def "$def" --output-delaylib "$salida" --dllname "$dll"
