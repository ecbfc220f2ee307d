#!/usr/bin/env bash
# Install and verify as a game grows in small blocks: for each size, `vk-installer call
# instala` from a depot served as plain static files by nginx (loopback, sendfile) beside curl
# (4 at once) of the same objects followed by `b3sum --check`, then `vk-installer call
# verifica` on the installed folder beside `b3sum --check` of the same files; then a table of
# what each block costs at each size, in time and in memory above the program's bare start-up.
# See bench/README.md.
#
#   bench/escala.sh [--build build/dev] [--bloques 10000,100000,1000000] [--rondas 3] [--en DIR]
#
# Each size's depot is published once into <build>/bench-escala/<blocks>/deposito and kept
# (published again when the build's keys change; remove the folder to publish it afresh).
# Every install starts in an emptied, synced folder under <build>/bench-escala/destino; the
# runs are interleaved, in another order each round, after one warm-up round that checks every
# result. Needs a built development preset.
source "$(dirname "$0")/comun.sh"
BLOQUES=10000,100000,1000000
RONDAS=3
leer_opciones "$@"
requerir "$INSTALLER" "$BUILD/tools/vk-publish/vk-publish" "$NGINX" /usr/bin/time curl b3sum node

TRABAJO=$EN/bench-escala
DESTINO=$TRABAJO/destino
JUEGO=$DESTINO/juego
TMP=$(mktemp -d)
parar() {
  parar_nginx
  rm -rf "$TMP" "$DESTINO"
}
trap parar EXIT

correr_instala() { "$INSTALLER" call instala "$ARGS_INSTALA"; }
correr_verifica() { "$INSTALLER" call verifica "$ARGS_VERIFICA"; }
correr_arranque() { "$INSTALLER" call destino_propuesto '{}'; }
correr_curl() {
  mkdir -p "$JUEGO" && cd "$JUEGO" &&
    curl -sS --fail --create-dirs --parallel --parallel-max 4 -K "$TMP/curl.cfg" &&
    b3sum --check --quiet "$TMP/sumas.b3"
}
correr_b3sum() { cd "$JUEGO" && b3sum --check --quiet "$TMP/sumas_verifica.b3"; }

# Runs `$1` (a function above) once under /usr/bin/time after a sync: appends "wall_ms
# rss_kib" to $TMP/m.$2. Fails when the run fails.
medir() {
  export -f "$1"
  export INSTALLER JUEGO TMP ARGS_INSTALA ARGS_VERIFICA
  sync
  cronometrar '%M' "$1" "$2"
}
vaciar() { rm -rf "$DESTINO"; mkdir -p "$DESTINO"; }
fallar() { echo "$0: $*" >&2; exit 1; }
respuesta() { tail -1 "$TMP/salida"; }
comprobar_instala() {
  [ "$(respuesta)" = '{"respuesta":true}' ] || fallar "instala no respondió true: $(respuesta)"
  ! grep '"fase":"aviso"' "$TMP/salida" >&2 || fallar "instala avisó"
}
comprobar_verifica() {
  grep -q '"todo_bien":true' "$TMP/salida" || fallar "verifica no dio todo_bien: $(respuesta)"
}

# The warm-up round: the install is complete and correct (every object byte for byte, nothing
# left over), verify finds nothing to repair, the peers' checks pass.
calentar() {
  local n=$1 k
  vaciar
  medir correr_instala calentar
  comprobar_instala
  # The block manifest's signature is checked, not kept.
  diff -rq --exclude=index.vk.firma "$DEPOSITO/blocks" "$JUEGO/blocks" >&2 ||
    fallar "la carpeta de bloques no quedó igual que en el depósito"
  while read -r k; do
    [[ $k == blocks/* ]] || cmp -s -- "$DEPOSITO/$k" "$JUEGO/$k" || fallar "$k no quedó igual"
  done <"$TMP/keys"
  [ -z "$(find "$JUEGO" -name '*.part' -print -quit)" ] || fallar "quedaron ficheros .part"
  [ "$(find "$JUEGO/blocks" -name '*.vkb' | wc -l)" -eq "$n" ] || fallar "no hay $n bloques"
  medir correr_verifica calentar
  comprobar_verifica
  medir correr_b3sum calentar
  vaciar
  medir correr_curl calentar
}

# One size: publish (once), serve, warm up, measure; prints its table and appends its medians
# to $TMP/resumen.
medir_tamano() {
  local n=$1 r orden t
  DEPOSITO=$TRABAJO/$n/deposito
  publicar_una_vez "$DEPOSITO" --bloques "$n"
  keys_de_instalacion "$DEPOSITO" >"$TMP/keys"
  (cd "$DEPOSITO" && xargs -d '\n' -a "$TMP/keys" b3sum --) >"$TMP/sumas.b3"
  # verify hashes the blocks and the binaries, not the manifest.
  grep -v '  blocks/index\.vk' "$TMP/sumas.b3" >"$TMP/sumas_verifica.b3"
  BYTES=$(cd "$DEPOSITO" && xargs -d '\n' -a "$TMP/keys" stat -c %s -- | awk '{ s += $1 } END { print s }')
  FICHEROS=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).files.length)' \
    "$DEPOSITO/blocks/index.vk")
  arrancar_nginx "$DEPOSITO"
  listas_de_descarga "$BASE" "$TMP/keys" "$TMP/curl.cfg"
  entorno_de_jugador "$TMP/casa" "$BASE"
  ARGS_INSTALA=$(node -e 'console.log(JSON.stringify({dir: process.argv[1], idioma: "es", cliente: "hd"}))' "$JUEGO")
  ARGS_VERIFICA=$(node -e 'console.log(JSON.stringify({dir: process.argv[1], cliente: "hd"}))' "$JUEGO")
  decir "$n blocks ($FICHEROS files, $(wc -l <"$TMP/keys") objects, $BYTES bytes) served at $BASE: warm-up round, checking every result"
  rm -f "$TMP"/m.*
  calentar "$n"
  for ((r = 0; r < RONDAS; r++)); do
    decir "$n blocks: round $((r + 1)) of $RONDAS"
    orden=(instala verifica b3sum arranque curl)
    [ $((r % 2)) -eq 0 ] || orden=(curl instala b3sum verifica arranque)
    for t in "${orden[@]}"; do
      [[ $t != instala && $t != curl ]] || vaciar
      medir "correr_$t" "$t"
      case $t in instala) comprobar_instala ;; verifica) comprobar_verifica ;; esac
    done
  done
  parar_nginx
  tabla_de_tamano "$n"
}

columna() { awk -v c="$2" '{ print $c }' "$TMP/m.$1" | mediana; }
minimo() { awk '{ print $1 }' "$TMP/m.$1" | sort -n | head -1; }
# label, kind, kind of its peer (none: no ratio)
fila() {
  local ms par=""
  ms=$(columna "$2" 1)
  [ -z "$3" ] || par=$(columna "$3" 1)
  printf '%-30s' "$1"
  awk -v ms="$ms" -v min="$(minimo "$2")" -v rss="$(columna "$2" 2)" -v par="$par" 'BEGIN {
    printf "%8.2f %8.2f %9.1f", min / 1000, ms / 1000, rss / 1024
    if (par) printf " %8.2f %6.2f×", par / 1000, ms / par
    print ""
  }'
}
tabla_de_tamano() {
  local n=$1 t
  printf '\n%s bloques de 4 KiB en %s ficheros: %s bytes (con los binarios), %s rondas\n' \
    "$n" "$FICHEROS" "$BYTES" "$RONDAS"
  echo "                                 mín s  mediana  pico MiB    par s  razón"
  fila "vk-installer instala" instala curl
  fila "curl ×4 + b3sum --check" curl ""
  fila "vk-installer verifica" verifica b3sum
  fila "b3sum --check" b3sum ""
  fila "arranque (destino_propuesto)" arranque ""
  for t in instala curl verifica b3sum; do
    echo "$n $t $(columna "$t" 1) $(columna "$t" 2) $(columna arranque 2)" >>"$TMP/resumen"
  done
}

# What each block costs: the time, and the peak memory above the bare start-up, divided by the
# blocks. Flat columns from one size to the next mean linear growth.
tabla_de_escala() {
  local t=$1 par=$2
  printf '\nescala de %s (medianas)\n' "$t"
  echo "   bloques         ms  µs/bloque  pico MiB  bytes/bloque     par ms  par µs/bloque  razón"
  awk -v t="$t" -v par="$par" '
    $2 == par { p[$1] = $3 }
    $2 == t { n[++k] = $1; ms[$1] = $3; rss[$1] = $4; a_rss[$1] = $5 }
    END {
      for (i = 1; i <= k; i++) {
        b = n[i]
        printf "%10d %10.0f %10.2f %9.1f %13.0f %10.0f %14.2f %5.2f×\n", b, ms[b],
               ms[b] * 1000 / b, rss[b] / 1024, (rss[b] - a_rss[b]) * 1024 / b,
               p[b], p[b] * 1000 / b, ms[b] / p[b]
      }
    }' "$TMP/resumen"
}

export LC_ALL=C.UTF-8
IFS=, read -r -a TAMANOS <<<"$BLOQUES"
for n in "${TAMANOS[@]}"; do medir_tamano "$n"; done
tabla_de_escala instala curl
tabla_de_escala verifica b3sum
echo "razón: entre medianas de tiempo, frente a curl ×4 + b3sum --check (instala) y b3sum --check (verifica)"
