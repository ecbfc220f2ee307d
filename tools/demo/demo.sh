#!/usr/bin/env bash
# The demo behind `./run demo`: publishes a generated game of a few hundred MB and the sample
# binaries with vk-publish and the build's development keys, serves them with s3rver on a
# loopback port, and installs the game into a fresh folder:
#   - without a display, the command line: `vk-installer consulta`, `instala` with its
#     progress line, then `verifica` (every file checked, nothing to repair);
#   - with a display (DISPLAY set), the installer's window, pointed at the same depot, with
#     the fresh folder proposed, so a person can go through the page.
#
#   tools/demo/demo.sh [--build build/dev] [--mb 300]
# Everything it makes is under <build>/demo: the published depot (kept: the next run
# publishes again and vk-publish rewrites only what changed), the install folder, and a home
# for the desktop shortcut and the installer's data folder.
set -euo pipefail
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$RAIZ/build/dev
MB=300
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --mb) MB=$2; shift 2 ;;
    *) echo "uso: $0 [--build DIR] [--mb N]" >&2; exit 2 ;;
  esac
done
BIN=$BUILD/vk-installer/vk-installer
DEMO=$BUILD/demo
decir() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

decir "publishing a generated game of about $MB MB and the sample binaries"
mkdir -p "$DEMO"
exec 3< <(exec "$RAIZ/tests/apoyo/depot.sh" --build "$BUILD" --mb "$MB" \
            --deposito "$DEMO/deposito")
DEPOT=$!
parar() {
  kill "$DEPOT" 2>/dev/null || true
  wait "$DEPOT" 2>/dev/null || true
}
trap parar EXIT
read -r BASE <&3
read -r _ <&3
decir "depot served by s3rver at $BASE"

JUEGO="$DEMO/instalacion/Vorn & Kethe"
rm -rf "$DEMO/instalacion" "$DEMO/casa"
mkdir -p "$DEMO/instalacion"
# A fresh player on this depot, with the folder proposed (tests/apoyo/jugador.mjs).
JUGADOR=$(node "$RAIZ/tests/apoyo/jugador.mjs" "$DEMO/casa" "$BASE" "$JUEGO")
eval "$JUGADOR"

if [ -n "${DISPLAY:-}" ]; then
  decir "opening the installer window (proposed folder: $JUEGO)"
  "$BIN"
  exit 0
fi

decir "vk-installer consulta"
"$BIN" consulta "$JUEGO"
decir "vk-installer instala into $JUEGO"
"$BIN" instala "$JUEGO"
decir "vk-installer verifica"
"$BIN" verifica "$JUEGO"
decir "installed: $(du -sh "$JUEGO" | cut -f1) in $JUEGO; shortcut: $(ls "$USERPROFILE/Desktop")"
