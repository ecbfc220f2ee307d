#!/usr/bin/env bash
# Runs a command on a fresh virtual display (Xvfb, 1280x800) with a window manager (openbox),
# then takes both down. The display is chosen by Xvfb itself, so runs never collide.
#
#   con_pantalla.sh <command> [args...]
set -uo pipefail

tmp=$(mktemp -d)
xvfb="" wm=""
terminar() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap terminar EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "con_pantalla: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$tmp/display")"
# No accessibility bus on a test display: GTK would wait for it.
export NO_AT_BRIDGE=1

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$@"
