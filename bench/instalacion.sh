#!/usr/bin/env bash
# Install throughput: `vk-installer call instala` of a generated game of about 1 GB from a
# depot served as plain static files by nginx (sendfile on, loopback), side by side with the
# same objects fetched by curl (4 at once) then checked by b3sum, and by aria2c; then the
# update case (instala on the installed folder, nothing to fetch) against
# `vk-installer call consulta` and cota-consulta on the same folder. See bench/README.md.
#
#   bench/instalacion.sh [--build build/dev] [--mb 1000] [--rondas 5]
#
# The depot is published once into <build>/bench-instalacion/<mb>/deposito and kept (published
# again when the build's keys change; remove the folder to publish it afresh). Every run starts in an emptied, synced folder under
# <build>/bench-instalacion/destino; the kinds of run are interleaved, in another order each
# round, after one warm-up round that checks every result. Needs a built development preset.
source "$(dirname "$0")/comun.sh"
MB=1000
RONDAS=5
leer_opciones "$@"
COTA=$BUILD/bench/cota-consulta
requerir "$INSTALLER" "$COTA" "$BUILD/tools/vk-publish/vk-publish" "$NGINX" /usr/bin/time curl b3sum node

TRABAJO=$EN/bench-instalacion
DEPOSITO=$TRABAJO/$MB/deposito
DESTINO=$TRABAJO/destino
JUEGO=$DESTINO/juego

# 1. The depot, published once for these keys.
publicar_una_vez "$DEPOSITO" --mb "$MB"

TMP=$(mktemp -d)
parar() {
  parar_nginx
  rm -rf "$TMP" "$DESTINO"
}
trap parar EXIT

# 2. What a full install fetches: everything under blocks/ (manifest, its signature, the
# blocks) and the binaries. The peers fetch the same objects; b3sum checks them all against
# the hashes of the published files.
keys_de_instalacion "$DEPOSITO" >"$TMP/keys"
mapfile -t KEYS <"$TMP/keys"
(cd "$DEPOSITO" && b3sum -- "${KEYS[@]}") >"$TMP/sumas.b3"
BYTES=$(cd "$DEPOSITO" && cat -- "${KEYS[@]}" | wc -c)
BLOQUES=$(grep -c '^blocks/.*\.vkb$' "$TMP/keys" || true)
BINARIOS=$((${#KEYS[@]} - $(grep -c '^blocks/' "$TMP/keys")))

# 3. nginx on a free loopback port.
arrancar_nginx "$DEPOSITO"
decir "depot served by nginx at $BASE: $BLOQUES blocks, $BINARIOS binaries, $BYTES bytes"

# The peers' lists: curl's config (URL and output pairs) and aria2c's input file.
listas_de_descarga "$BASE" "$TMP/keys" "$TMP/curl.cfg" "$TMP/aria2.txt"

# The installer's environment: only this depot, and a profile of its own for the shortcut.
entorno_de_jugador "$TMP/casa" "$BASE"
ARGS_INSTALA=$(node -e 'console.log(JSON.stringify({dir: process.argv[1], idioma: "es", cliente: "hd"}))' "$JUEGO")
ARGS_CONSULTA=$(node -e 'console.log(JSON.stringify({dir: process.argv[1], cliente: "hd"}))' "$JUEGO")

# The runs. Each writes its output to $TMP/salida and its reply is checked by its caller.
correr_instala() { "$INSTALLER" call instala "$ARGS_INSTALA"; }
correr_consulta() { "$INSTALLER" call consulta "$ARGS_CONSULTA"; }
correr_cota() { "$COTA" "$JUEGO/blocks/index.vk" "$JUEGO"; }
correr_arranque() { "$INSTALLER" call destino_propuesto '{}'; }
correr_curl_solo() {
  mkdir -p "$JUEGO" && cd "$JUEGO" &&
    curl -sS --fail --create-dirs --parallel --parallel-max 4 -K "$TMP/curl.cfg"
}
correr_curl() { correr_curl_solo && b3sum --check --quiet "$TMP/sumas.b3"; }
correr_curl_fsync() {
  correr_curl && find . -type f -exec sync -- {} + && sync -- . blocks
}
correr_aria2() {
  mkdir -p "$JUEGO" && cd "$JUEGO" &&
    aria2c -q -j4 -x1 -d . -i "$TMP/aria2.txt" --allow-overwrite=true \
      --auto-file-renaming=false --file-allocation=none --console-log-level=error &&
    b3sum --check --quiet "$TMP/sumas.b3"
}

# Runs `$1` (a function above) once under /usr/bin/time: appends "wall user sys rss_kib" to
# $TMP/m.$2 when a label is given. Fails when the run fails.
medir() {
  local funcion=$1 etiqueta=${2:-}
  export -f correr_curl_solo correr_curl "$funcion"
  export INSTALLER COTA JUEGO TMP ARGS_INSTALA ARGS_CONSULTA
  sync
  cronometrar '%U %S %M' "$funcion" "$etiqueta"
}
vaciar() { rm -rf "$DESTINO"; mkdir -p "$DESTINO"; }

respuesta() { tail -1 "$TMP/salida"; }
comprobar_instala() {
  [ "$(respuesta)" = '{"respuesta":true}' ] || {
    echo "$0: instala no respondió true:" >&2
    tail -5 "$TMP/salida" >&2
    return 1
  }
  if grep -q '"fase":"aviso"' "$TMP/salida"; then
    echo "$0: instala avisó:" >&2
    grep '"fase":"aviso"' "$TMP/salida" >&2
    return 1
  fi
}
comprobar_aldia() {
  grep -q '"estado":"aldia"' "$TMP/salida" || {
    echo "$0: consulta no respondió aldia: $(respuesta)" >&2
    return 1
  }
}

# 4. Warm-up round, which also checks each result: the install is complete and correct (every
# object byte for byte, nothing left over), the update finds nothing to do, the peers verify.
decir "warm-up round, checking every result"
vaciar
medir correr_instala
comprobar_instala
for k in "${KEYS[@]}"; do
  # The block manifest's signature is checked, not kept.
  [[ $k == blocks/* && $k != *.vkb && $k != blocks/index.vk ]] && continue
  cmp -s -- "$DEPOSITO/$k" "$JUEGO/$k" || { echo "$0: $k no quedó igual que en el depósito" >&2; exit 1; }
done
[ "$(find "$JUEGO/blocks" -name '*.vkb' | wc -l)" -eq "$BLOQUES" ] ||
  { echo "$0: la carpeta de bloques no tiene $BLOQUES bloques" >&2; exit 1; }
SOBRAN=$(cd "$JUEGO" && find . -name '*.part' | wc -l)
[ "$SOBRAN" -eq 0 ] || { echo "$0: quedaron $SOBRAN ficheros .part" >&2; exit 1; }
medir correr_consulta
comprobar_aldia
medir correr_instala
comprobar_instala
medir correr_cota
grep -q "bloques $BLOQUES presentes $BLOQUES " "$TMP/salida" ||
  { echo "$0: cota-consulta: $(cat "$TMP/salida")" >&2; exit 1; }
vaciar
medir correr_curl
ARIA=1
vaciar
medir correr_aria2 || { ARIA=0; echo "$0: aria2c left out" >&2; }

# 5. The measured rounds: the fresh installs in a rotating order; after the installer's, the
# runs on the installed folder, also rotating, and the program's bare start-up among them.
NUEVAS=(instala curl_solo curl curl_fsync)
[ "$ARIA" -eq 0 ] || NUEVAS+=(aria2)
ALDIA=(aldia_instala aldia_consulta aldia_cota aldia_arranque)
rotar() { local n=$1; shift; local a=("$@"); echo "${a[@]:n%${#a[@]}}" "${a[@]:0:n%${#a[@]}}"; }
for ((r = 0; r < RONDAS; r++)); do
  decir "round $((r + 1)) of $RONDAS"
  for tipo in $(rotar "$r" "${NUEVAS[@]}"); do
    vaciar
    medir "correr_$tipo" "$tipo"
    [ "$tipo" = instala ] || continue
    comprobar_instala
    for t in $(rotar "$r" "${ALDIA[@]}"); do
      medir "correr_${t#aldia_}" "$t"
      case "$t" in aldia_instala) comprobar_instala ;; aldia_consulta) comprobar_aldia ;; esac
    done
  done
done

# 6. The table: medians of wall time, CPU time and peak memory per kind of run.
columna() { awk -v c="$2" '{ print $c }' "$TMP/m.$1" | mediana; }
cpu() { awk '{ print $2 + $3 }' "$TMP/m.$1" | mediana; }
ANCHO=38
rellenar() { printf '%s%*s' "$1" $((ANCHO - ${#1})) ''; }  # pads by characters, not bytes
fila() {  # label, kind, kind of the ratio's peer (none: no ratio), with MB/s (1) or not
  local ms min usr sis rss par=""
  ms=$(columna "$2" 1)
  min=$(awk '{ print $1 }' "$TMP/m.$2" | sort -n | head -1)
  usr=$(columna "$2" 2)
  sis=$(columna "$2" 3)
  rss=$(columna "$2" 4)
  [ -z "$3" ] || par=$(columna "$3" 1)
  rellenar "$1"
  awk -v ms="$ms" -v min="$min" -v u="$usr" -v s="$sis" -v rss="$rss" -v b="$BYTES" \
      -v con_mbs="$4" -v par="$par" 'BEGIN {
    mbs = con_mbs ? sprintf("%6.0f", b / 1e6 / (ms / 1000)) : "     -"
    razon = par ? sprintf("%6.2f×", ms / par) : ""
    printf "%6.2f %8.2f %s %7.2f + %-5.2f %7.1f  %s\n", min / 1000, ms / 1000, mbs, u, s, rss / 1024, razon
  }'
}
export LC_ALL=C.UTF-8
printf '\ninstalación desde nginx (estático, sendfile, loopback): %s MB en %s bloques de 4 MiB + %s binarios, %s rondas\n' \
  "$(awk -v b="$BYTES" 'BEGIN { printf "%.0f", b / 1e6 }')" "$BLOQUES" "$BINARIOS" "$RONDAS"
rellenar ""
echo " mín s  mediana   MB/s   CPU usr + sys s pico MiB  razón"
fila "vk-installer instala (nueva)" instala curl_solo 1
fila "curl ×4 (sin comprobar)" curl_solo "" 1
fila "curl ×4 + b3sum --check" curl curl_solo 1
fila "curl ×4 + b3sum + fsync de cada uno" curl_fsync curl_solo 1
[ "$ARIA" -eq 0 ] || fila "aria2c -j4 + b3sum --check" aria2 curl_solo 1
fila "instala al día (nada que bajar)" aldia_instala aldia_consulta ""
fila "consulta al día" aldia_consulta "" ""
fila "cota-consulta (manifest + stat)" aldia_cota aldia_consulta ""
fila "arranque (call destino_propuesto)" aldia_arranque aldia_consulta ""
echo "razón: entre medianas de tiempo; las instalaciones nuevas frente a curl ×4 sin comprobar, las al día frente a consulta"
