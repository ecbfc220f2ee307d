#!/usr/bin/env bash
# The installer's real window on a virtual display (run it through con_pantalla.sh): it shows
# its first frame, is 720x560, centred, frameless, not resizable and focused, and is dragged
# by its title bar but not by its content. Leaves a screenshot at <screenshot.png>.
#
#   ventana_x11.sh <vk-installer> <screenshot.png>
set -euo pipefail
bin=$1
captura=$2

falla() { echo "FAIL: $*" >&2; exit 1; }

log=$(mktemp)
VK_DEPURAR=1 "$bin" 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$log"' EXIT

for _ in $(seq 300); do
  grep -q 'primer cuadro' "$log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; falla "vk-installer ended before its first frame"; }
  sleep 0.1
done
grep -q 'primer cuadro' "$log" || { cat "$log" >&2; falla "no first frame within 30 s"; }
grep 'primer cuadro' "$log"

win=$(xdotool search --name '^Vorn & Kethe — Instalación$' | head -1)
[ -n "$win" ] || falla "no window titled 'Vorn & Kethe — Instalación'"

geometria() { eval "$(xdotool getwindowgeometry --shell "$win")"; }
geometria
echo "window $win at ${X},${Y} size ${WIDTH}x${HEIGHT}"
[ "$WIDTH" = 720 ] && [ "$HEIGHT" = 560 ] || falla "size ${WIDTH}x${HEIGHT}, expected 720x560"
read -r ancho_pantalla alto_pantalla < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
esperado_x=$(( (ancho_pantalla - 720) / 2 ))
esperado_y=$(( (alto_pantalla - 560) / 2 ))
[ "${X#-}" -ge $((esperado_x - 1)) ] && [ "$X" -le $((esperado_x + 1)) ] &&
  [ "$Y" -ge $((esperado_y - 1)) ] && [ "$Y" -le $((esperado_y + 1)) ] ||
  falla "at ${X},${Y}, expected centred at ${esperado_x},${esperado_y}"

xprop -id "$win" _NET_FRAME_EXTENTS | grep -q '= 0, 0, 0, 0' ||
  falla "the window manager framed it: $(xprop -id "$win" _NET_FRAME_EXTENTS)"
sugerencias=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q 'minimum size: 720 by 560' <<<"$sugerencias" && grep -q 'maximum size: 720 by 560' <<<"$sugerencias" ||
  falla "resizable: $sugerencias"
xprop -id "$win" WM_CLASS | grep -q '"kethe.vorn.installer"' || falla "WM_CLASS: $(xprop -id "$win" WM_CLASS)"
xprop -id "$win" WM_WINDOW_ROLE | grep -q '"main"' || falla "role: $(xprop -id "$win" WM_WINDOW_ROLE)"
[ "$(xdotool getactivewindow)" = "$win" ] || falla "the window is not focused"

# ImageMagick's own convert (some machines put a stand-in first on the PATH).
magick_convert=convert
[ -x /usr/bin/convert ] && magick_convert=/usr/bin/convert
import -window "$win" "$captura"
centro=$("$magick_convert" "$captura" -format "%[fx:int(255*p{360,400}.r)] %[fx:int(255*p{360,400}.g)] %[fx:int(255*p{360,400}.b)]" info:)
echo "pixel inside the window: $centro"
read -r r g b <<<"$centro"
[ $((r + g + b)) -lt 600 ] || falla "the window shows white, not the page"

# Drag: a press on the title bar moves the window; a press on the content does not.
arrastrar() {
  xdotool mousemove "$1" "$2" mousedown 1
  sleep 0.3
  for paso in 1 2 3 4 5 6; do
    xdotool mousemove $(( $1 + paso * 10 )) $(( $2 + paso * 5 ))
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.5
}
x0=$X y0=$Y
arrastrar $((X + 100)) $((Y + 20))
geometria
echo "after dragging the title bar: ${X},${Y}"
[ $((X - x0)) -ge 50 ] && [ $((X - x0)) -le 70 ] && [ $((Y - y0)) -ge 20 ] && [ $((Y - y0)) -le 40 ] ||
  falla "the title bar did not drag the window (${x0},${y0} -> ${X},${Y})"
x1=$X y1=$Y
arrastrar $((X + 360)) $((Y + 300))
geometria
echo "after dragging the content: ${X},${Y}"
[ "$X" = "$x1" ] && [ "$Y" = "$y1" ] || falla "the content dragged the window"

echo "window checks passed"
