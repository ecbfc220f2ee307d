#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run and keeps its wineserver up (each Windows program
# then starts in about a second instead of several):
#
#   tools/windows/prefijo_wine.sh <folder>      removes <folder>, makes the prefix there
#   WINEPREFIX=<folder> wineserver -k           stops it at the end
#
# Wine links the profile's shell folders (Desktop, Documents, ...) to the Linux home's; the
# tests make shortcuts on the desktop, so those links are replaced by folders of the prefix.
set -euo pipefail
export WINEPREFIX=$1
rm -rf "$WINEPREFIX"
mkdir -p "$(dirname "$WINEPREFIX")"
"$(dirname "$0")/wine.sh" wineboot --init >/dev/null 2>&1
wineserver -w
find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l -print0 |
  while IFS= read -r -d '' enlace; do
    rm -f "$enlace" && mkdir -p "$enlace"
  done
wineserver -p
# The first program run in a prefix starts Wine's own services, which stay up with the server
# and keep whatever they were given as output: started here on the null device, not later under
# the build, whose tool would wait for ever on the output pipe they held.
"$(dirname "$0")/wine.sh" cmd /c exit </dev/null >/dev/null 2>&1
