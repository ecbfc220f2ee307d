# The prologue of the benchmark scripts, sourced first: strict mode, the tree's root, the
# development build and small helpers.
#
#   source "$(dirname "$0")/comun.sh"
#   MB=1000 RONDAS=5; leer_opciones "$@"    # --build DIR, --mb N, --rondas N
#   requerir "$INSTALLER" /usr/bin/time b3sum node
set -euo pipefail
RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$RAIZ/build/dev
INSTALLER=$BUILD/vk-installer/vk-installer

# --build DIR (build/dev), --mb N and --rondas N (MB and RONDAS hold the defaults). Sets BUILD,
# MB, RONDAS and INSTALLER.
leer_opciones() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
      --mb) MB=$2; shift 2 ;;
      --rondas) RONDAS=$2; shift 2 ;;
      *) echo "uso: $0 [--build DIR] [--mb N] [--rondas N]" >&2; exit 2 ;;
    esac
  done
  [[ $MB =~ ^[1-9][0-9]*$ && $RONDAS =~ ^[1-9][0-9]*$ ]] || {
    echo "$0: --mb y --rondas llevan un entero positivo" >&2
    exit 2
  }
  INSTALLER=$BUILD/vk-installer/vk-installer
}

# Each argument is a program: a path that must be executable, or a name found in PATH.
requerir() {
  local p
  for p; do
    if [[ $p == */* ]]; then
      [ -x "$p" ] || { echo "$0: falta $p (./run build, ./run deps)" >&2; exit 1; }
    else
      command -v "$p" >/dev/null || { echo "$0: falta $p (./run deps)" >&2; exit 1; }
    fi
  done
}

decir() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

# Runs the exported function $2 once under /usr/bin/time -f "$1", its output in $TMP/salida;
# with a label $3, appends "<wall ms> <time's figures>" to $TMP/m.$3. Fails when the run fails.
cronometrar() {
  local formato=$1 funcion=$2 etiqueta=${3:-} t0 t1
  t0=$(date +%s%N)
  if ! /usr/bin/time -f "$formato" -o "$TMP/tiempo" bash -c "$funcion" >"$TMP/salida" 2>&1; then
    echo "$0: $funcion falló:" >&2
    tail -5 "$TMP/salida" >&2
    return 1
  fi
  t1=$(date +%s%N)
  [ -z "$etiqueta" ] || echo "$(((t1 - t0) / 1000000)) $(tail -1 "$TMP/tiempo")" >>"$TMP/m.$etiqueta"
}

# The median of the numbers on standard input, one a line.
mediana() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Exports the programs' environment for a fresh player under CASA on the depot at BASE
# (tests/apoyo/jugador.mjs).
entorno_de_jugador() {
  local lineas
  lineas=$(node "$RAIZ/tests/apoyo/jugador.mjs" "$1" "$2")
  eval "$lineas"
}
