#!/usr/bin/env bash
# Verify throughput: `vk-installer call verifica` of a complete install of a generated game of
# about 1 GiB in 4 MiB blocks, side by side with `b3sum --check` of the same files (every
# block and binary) in the same run; page cache warm, and cold where this machine lets us drop
# caches. Wall time and peak RSS, medians over the rounds. See bench/README.md.
#
#   bench/verificacion.sh [--build build/dev] [--mb 1074] [--rondas 5]
#
# The depot is published into <build>/bench-verificacion/<mb>/deposito and served by s3rver
# (verify asks it only for the manifests, the listing and one HEAD per binary); the install
# folder is composed from it once. Needs a built development preset.
source "$(dirname "$0")/comun.sh"
MB=1074
RONDAS=5
leer_opciones "$@"
requerir "$INSTALLER" "$BUILD/tools/vk-publish/vk-publish" /usr/bin/time b3sum node

TRABAJO=$EN/bench-verificacion/$MB
JUEGO=$TRABAJO/juego
TMP=$(mktemp -d)
mkdir -p "$TRABAJO"

decir "publishing (or refreshing) a generated game of about $MB MB in 4 MiB blocks"
exec 3< <(exec "$RAIZ/tests/apoyo/depot.sh" --build "$BUILD" --mb "$MB" \
            --deposito "$TRABAJO/deposito")
DEPOT=$!
parar() {
  kill "$DEPOT" 2>/dev/null || true
  wait "$DEPOT" 2>/dev/null || true
  rm -rf "$TMP"
}
trap parar EXIT
read -r BASE <&3
read -r _ <&3
entorno_de_jugador "$TMP/casa" "$BASE"

decir "composing the install folder $JUEGO"
rm -rf "$JUEGO"
# depot.mjs runs as a program when it is the first argument: it comes last.
node --input-type=module -e '
  const { componerInstalacion } = await import(process.argv[4]);
  await componerInstalacion({ deposito: process.argv[1], base: process.argv[2], carpeta: process.argv[3] });
' "$TRABAJO/deposito" "$BASE" "$JUEGO" "$RAIZ/tests/apoyo/depot.mjs"
# b3sum checks the same files verify hashes: every block and every binary.
(cd "$JUEGO" && find . -type f ! -name index.vk ! -name .vk_install.json | sed 's|^\./||' |
  LC_ALL=C sort | xargs -d '\n' b3sum --) >"$TMP/sumas.b3"
BYTES=$(cd "$JUEGO" && cut -c67- "$TMP/sumas.b3" | xargs -d '\n' cat | wc -c)
ARCHIVOS=$(wc -l <"$TMP/sumas.b3")
ARGS=$(node -e 'console.log(JSON.stringify({dir: process.argv[1], cliente: "hd"}))' "$JUEGO")
decir "$ARCHIVOS files, $BYTES bytes; $(nproc) cores"

correr_verifica() { "$INSTALLER" call verifica "$ARGS"; }
correr_b3sum() { cd "$JUEGO" && b3sum --check --quiet "$TMP/sumas.b3"; }

# Dropping the page cache needs root and a writable /proc/sys; without it only warm runs.
FRIO=0
if sync && echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then FRIO=1; fi
[ "$FRIO" -eq 1 ] || echo "$0: the page cache cannot be dropped here: warm runs only" >&2

# Runs `$1` once under /usr/bin/time; appends "ms rss_kib" to $TMP/m.$2. Cold runs first drop
# the page cache; warm runs follow a run that read every file.
medir() {
  local funcion=$1 etiqueta=$2
  export -f "$funcion"
  export INSTALLER JUEGO TMP ARGS
  [[ $etiqueta != *_frio ]] || { sync; echo 3 >/proc/sys/vm/drop_caches; }
  cronometrar '%M' "$funcion" "$etiqueta" || exit 1
  if [ "$funcion" = correr_verifica ] && ! grep -q '"todo_bien":true' "$TMP/salida"; then
    echo "$0: verifica no dio todo_bien: $(tail -1 "$TMP/salida")" >&2
    exit 1
  fi
}

decir "warm-up"
medir correr_verifica calentar
medir correr_b3sum calentar
for ((r = 0; r < RONDAS; r++)); do
  decir "round $((r + 1)) of $RONDAS"
  orden=(verifica b3sum)
  [ $((r % 2)) -eq 0 ] || orden=(b3sum verifica)
  for t in "${orden[@]}"; do medir "correr_$t" "$t"; done
  if [ "$FRIO" -eq 1 ]; then
    for t in "${orden[@]}"; do medir "correr_$t" "${t}_frio"; done
  fi
done

fila() {
  local etiqueta=$1 nombre=$2 ms rss
  [ -f "$TMP/m.$etiqueta" ] || return 0
  ms=$(cut -d' ' -f1 "$TMP/m.$etiqueta" | mediana)
  rss=$(cut -d' ' -f2 "$TMP/m.$etiqueta" | mediana)
  awk -v n="$nombre" -v ms="$ms" -v b="$BYTES" -v rss="$rss" \
    'BEGIN { printf "| %s | %.2f | %.0f | %.1f |\n", n, ms / 1000, b / ms / 1000, rss / 1024 }'
}
echo
echo "Verify of $ARCHIVOS files, $BYTES bytes, $RONDAS rounds (medians):"
echo
echo '| Run | Wall (s) | MB/s | Peak RSS (MiB) |'
echo '|---|---|---|---|'
fila verifica 'vk-installer call verifica, warm'
fila b3sum 'b3sum --check, warm'
fila verifica_frio 'vk-installer call verifica, cold'
fila b3sum_frio 'b3sum --check, cold'
