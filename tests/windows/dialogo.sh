#!/usr/bin/env bash
# The system's folder picker under Wine, on the virtual display con_pantalla.sh brings up:
# `call elige_carpeta` opens the file dialog in its folder mode ("Select Folder" in Wine's
# words), Escape pressed on it cancels it, and the command answers null within seconds.
#
#   tests/ventana/con_pantalla.sh tests/windows/dialogo.sh <wine.sh> <vk-installer-consola.exe>
set -uo pipefail
wine=$1 programa=$2
salida=$(mktemp)
trap 'rm -f "$salida"' EXIT

"$wine" "$programa" call elige_carpeta '{"actual":"C:\\windows"}' >"$salida" 2>&1 &
llamada=$!
ventana=""
for _ in $(seq 120); do
  ventana=$(xdotool search --onlyvisible --name 'Select Folder' 2>/dev/null | head -n1)
  [ -n "$ventana" ] && break
  sleep 0.5
done
if [ -z "$ventana" ]; then
  echo "no apareció el diálogo de carpetas" >&2
  kill "$llamada" 2>/dev/null
  cat "$salida" >&2
  exit 1
fi
sleep 1  # the dialog takes its keys once it has drawn
# A real key press (Wine ignores the synthetic events of `key --window`), to the dialog in front.
xdotool windowactivate "$ventana" 2>/dev/null
sleep 0.3
xdotool key Escape
wait "$llamada"
estado=$?
respuesta=$(tail -n1 "$salida")
if [ "$estado" -ne 0 ] || [ "$respuesta" != '{"respuesta":null}' ]; then
  echo "estado $estado, respuesta: $(cat "$salida")" >&2
  exit 1
fi
echo "diálogo abierto y cancelado con Escape: $respuesta"
