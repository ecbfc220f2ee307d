#!/usr/bin/env bash
# Publish throughput: `vk-publish repo` of a generated game of about 1 GiB into a local depot
# folder (blocks, manifest and its signature, with the build's development keys), side by side
# with what a script would do to the same folder: copy it (`cp -r` + `sync`) and hash every
# file (`b3sum`), alone and one after the other (the peer of the ratio). See bench/README.md.
#
#   bench/publicacion.sh [--build build/dev] [--mb 1024] [--rondas 3]
#
# The game is generated once (vk-bench-parches --solo-juego: many small files, fewer
# middle-sized ones, a few large ones) into <build>/bench-publicacion/<mb>/juego and kept;
# remove that folder to generate it afresh. Every run writes into an emptied output folder
# beside it, after a `sync`; the kinds of run are interleaved, in another order each round,
# after one warm-up round that checks the publish. Needs a built development preset.
source "$(dirname "$0")/comun.sh"
MB=1024
RONDAS=3
leer_opciones "$@"
PUBLISH=$BUILD/tools/vk-publish/vk-publish
PARCHES=$BUILD/bench/vk-bench-parches
CLAVE=$BUILD/keys/repo.pem
requerir "$PUBLISH" "$PARCHES" /usr/bin/time b3sum
[ -f "$CLAVE" ] || { echo "$0: falta $CLAVE (./run build)" >&2; exit 1; }

TRABAJO=$EN/bench-publicacion
JUEGO=$TRABAJO/$MB/juego
SALIDA=$TRABAJO/salida

if [ ! -f "$TRABAJO/$MB/generado" ]; then
  decir "generating a game of about $MB MiB into $JUEGO"
  rm -rf "${TRABAJO:?}/$MB"
  mkdir -p "$TRABAJO/$MB"
  "$PARCHES" --mb "$MB" --carpeta "$TRABAJO/$MB" --solo-juego
  touch "$TRABAJO/$MB/generado"
fi

TMP=$(mktemp -d)
parar() { rm -rf "$TMP" "$SALIDA"; }
trap parar EXIT

(cd "$JUEGO" && find . -type f -print0 | LC_ALL=C sort -z) >"$TMP/lista"
ARCHIVOS=$(tr -cd '\0' <"$TMP/lista" | wc -c)
BYTES=$(cd "$JUEGO" && xargs -0 stat -c %s -- <"$TMP/lista" | awk '{ s += $1 } END { print s }')
BLOQUE=$((4 << 20))
decir "$ARCHIVOS files, $BYTES bytes; $(nproc) cores"

correr_publica() {
  "$PUBLISH" repo --game "$JUEGO" --out "$SALIDA" --version 1 --key "$CLAVE"
}
correr_cp() { cp -r -- "$JUEGO" "$SALIDA" && sync; }
correr_b3sum() { cd "$JUEGO" && xargs -0 b3sum -- <"$TMP/lista" >/dev/null; }
correr_cp_b3sum() { correr_cp && correr_b3sum; }

# Runs `$1` (a function above) once under /usr/bin/time from an emptied output folder: appends
# "wall user sys rss_kib" to $TMP/m.$2 when a label is given. Fails when the run fails.
medir() {
  local funcion=$1 etiqueta=${2:-}
  export -f correr_cp correr_b3sum "$funcion"
  export PUBLISH JUEGO SALIDA CLAVE TMP
  rm -rf "$SALIDA"
  sync
  cronometrar '%U %S %M' "$funcion" "$etiqueta"
}

# The publish wrote a whole depot: the manifest, its signature and every block of the game laid
# end to end.
comprobar_publica() {
  local bloques=$(((BYTES + BLOQUE - 1) / BLOQUE)) hay suma
  [ -s "$SALIDA/blocks/index.vk" ] && [ -s "$SALIDA/blocks/index.vk.firma" ] ||
    { echo "$0: la publicación no dejó index.vk y su firma" >&2; exit 1; }
  hay=$(find "$SALIDA/blocks" -name '*.vkb' | wc -l)
  suma=$(find "$SALIDA/blocks" -name '*.vkb' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  [ "$hay" -eq "$bloques" ] && [ "$suma" -eq "$BYTES" ] ||
    { echo "$0: $hay bloques con $suma bytes; se esperaban $bloques con $BYTES" >&2; exit 1; }
  [ -z "$(find "$SALIDA" -name '.vk-publish-*')" ] ||
    { echo "$0: quedó la carpeta de trabajo del publicador" >&2; exit 1; }
}

decir "warm-up round, checking the publish"
medir correr_publica
comprobar_publica
for t in cp b3sum cp_b3sum; do medir "correr_$t"; done

TIPOS=(publica cp b3sum cp_b3sum)
rotar() { local n=$1; shift; local a=("$@"); echo "${a[@]:n%${#a[@]}}" "${a[@]:0:n%${#a[@]}}"; }
for ((r = 0; r < RONDAS; r++)); do
  decir "round $((r + 1)) of $RONDAS"
  for t in $(rotar "$r" "${TIPOS[@]}"); do
    medir "correr_$t" "$t"
    [ "$t" != publica ] || comprobar_publica
  done
done

# The table: min and median wall time, MB/s and the medians of CPU time and peak memory.
export LC_ALL=C.UTF-8
PAR=$(cut -d' ' -f1 "$TMP/m.cp_b3sum" | mediana)
fila() {
  local etiqueta=$1 tipo=$2 min ms usr sis rss
  min=$(cut -d' ' -f1 "$TMP/m.$tipo" | sort -n | head -1)
  ms=$(cut -d' ' -f1 "$TMP/m.$tipo" | mediana)
  usr=$(cut -d' ' -f2 "$TMP/m.$tipo" | mediana)
  sis=$(cut -d' ' -f3 "$TMP/m.$tipo" | mediana)
  rss=$(cut -d' ' -f4 "$TMP/m.$tipo" | mediana)
  printf '%s%*s' "$etiqueta" $((28 - ${#etiqueta})) ''
  awk -v min="$min" -v ms="$ms" -v u="$usr" -v s="$sis" -v rss="$rss" -v b="$BYTES" \
      -v par="$PAR" 'BEGIN {
    printf "%6.2f %8.2f %6.0f %7.2f + %-5.2f %8.1f %6.2f×\n",
      min / 1000, ms / 1000, b / 1e6 / (ms / 1000), u, s, rss / 1024, ms / par
  }'
}
printf '\npublicación de %s ficheros, %s MB (bloques de 4 MiB), %s rondas\n' \
  "$ARCHIVOS" "$(awk -v b="$BYTES" 'BEGIN { printf "%.0f", b / 1e6 }')" "$RONDAS"
printf '%28s' ''
echo " mín s  mediana   MB/s   CPU usr + sys s pico MiB  razón"
fila "vk-publish repo" publica
fila "cp -r + sync" cp
fila "b3sum de cada fichero" b3sum
fila "cp -r + sync + b3sum" cp_b3sum
echo "razón: entre medianas de tiempo, frente a cp -r + sync + b3sum"
