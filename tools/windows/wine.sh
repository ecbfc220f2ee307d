#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the Wine prefix of the build: the one that
# WINEPREFIX names, else build/win/wine under the source tree (made on first use).
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(cd "$(dirname "$0")/../.." && pwd)/build/win/wine"
  export WINEPREFIX
fi
export WINEDEBUG="${WINEDEBUG:--all}" WINEARCH=win64
# No desktop integration, no Mono or Gecko installers: a bare prefix made in seconds.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
exec wine "$@"
