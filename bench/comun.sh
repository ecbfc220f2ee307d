# The prologue of the benchmark scripts, sourced first: strict mode, the tree's root, the
# development build and small helpers.
#
#   source "$(dirname "$0")/comun.sh"
#   MB=1000 RONDAS=5; leer_opciones "$@"    # --build DIR, --mb N, --rondas N, --en DIR
#   (BLOQUES=10000 instead of MB: --bloques N[,N…])
#   requerir "$INSTALLER" /usr/bin/time b3sum node
set -euo pipefail
RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$RAIZ/build/dev
INSTALLER=$BUILD/vk-installer/vk-installer

# --build DIR (build/dev), --rondas N, and --mb N or --bloques N[,N…] (whichever of MB and
# BLOQUES the caller set holds the default). Sets BUILD, MB or BLOQUES, RONDAS and INSTALLER.
# --en DIR puts the work folders (the game, the depot, the installs, temporary files) under
# DIR instead of the build folder: a memory file system there measures the programs without
# the disk, and removes a million files in seconds. Sets EN (and TMPDIR with --en).
leer_opciones() {
  local tamano=mb valor=N
  [ -z "${BLOQUES:-}" ] || { tamano=bloques; valor="N[,N…]"; }
  while [ $# -gt 0 ]; do
    case "$1:$tamano" in
      --build:*) BUILD=$(cd "$2" && pwd); shift 2 ;;
      --mb:mb) MB=$2; shift 2 ;;
      --bloques:bloques) BLOQUES=$2; shift 2 ;;
      --rondas:*) RONDAS=$2; shift 2 ;;
      --en:*) EN=$(cd "$2" && pwd); export TMPDIR=$EN; shift 2 ;;
      *) echo "uso: $0 [--build DIR] [--$tamano $valor] [--rondas N] [--en DIR]" >&2; exit 2 ;;
    esac
  done
  if [ "$tamano" = mb ]; then
    [[ $MB =~ ^[1-9][0-9]*$ ]] || { echo "$0: --mb lleva un entero positivo" >&2; exit 2; }
  else
    [[ $BLOQUES =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] ||
      { echo "$0: --bloques lleva enteros positivos separados por comas" >&2; exit 2; }
  fi
  [[ $RONDAS =~ ^[1-9][0-9]*$ ]] || { echo "$0: --rondas lleva un entero positivo" >&2; exit 2; }
  INSTALLER=$BUILD/vk-installer/vk-installer
  EN=${EN:-$BUILD}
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

# Publishes a generated game into the folder $1 with tests/apoyo/depot.sh and the options that
# follow (--mb N or --bloques N), once for the build's development keys: the folder is kept, with
# the keys' fingerprint in "publicado" beside it, and published again only when the keys change
# (remove it to publish afresh).
publicar_una_vez() {
  local deposito=$1 marca huella
  shift
  marca=$(dirname "$deposito")/publicado
  huella=$(cat "$BUILD/keys/"*.pem | sha256sum | cut -c1-64)
  [ "$(cat "$marca" 2>/dev/null)" != "$huella" ] || return 0
  decir "publishing a generated game ($*) into $deposito"
  rm -rf "$deposito" "$marca"
  mkdir -p "$deposito"
  "$RAIZ/tests/apoyo/depot.sh" --build "$BUILD" "$@" --deposito "$deposito" --sin-servir >/dev/null
  echo "$huella" >"$marca"
}

# Every object a full install fetches from the depot folder $1, one key a line: everything
# under blocks/ (manifest, its signature, the blocks) and the binaries.
keys_de_instalacion() {
  (cd "$1" && find blocks -type f | LC_ALL=C sort)
  node --input-type=module -e '
    const { binariosDe } = await import(process.argv[2]);
    for (const k of binariosDe(process.argv[1])) console.log(k);
  ' "$1" "$RAIZ/tests/apoyo/depot.mjs"
}

# The peers' lists for the keys in the file $2 on the server at $1: curl's configuration (URL
# and output pairs) into $3 and, with a fourth argument, aria2c's input file into $4.
listas_de_descarga() {
  node -e '
    const fs = require("fs");
    const [base, keys, cfg, aria] = process.argv.slice(1);
    const curl = [];
    const a = [];
    for (const k of fs.readFileSync(keys, "utf8").split("\n").filter(Boolean)) {
      const url = `${base}/${k.split("/").map(encodeURIComponent).join("/")}`;
      curl.push(`url = "${url}"\noutput = "${k}"\n`);
      a.push(`${url}\n  out=${k}\n`);
    }
    fs.writeFileSync(cfg, curl.join(""));
    if (aria) fs.writeFileSync(aria, a.join(""));
  ' "$@"
}

# nginx (Debian) serving the folder $1 as plain static files on a free loopback port, with a
# configuration, logs and temporary folders of its own in $TMP: sendfile on, 2 workers, no
# access log. Sets BASE and NGINX_PID; parar_nginx stops it.
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
NGINX_PID=""
arrancar_nginx() {
  local raiz=$1 puerto usuario=""
  [ "$(id -u)" -ne 0 ] || usuario="user $(id -un) $(id -gn);"
  for _ in 1 2 3 4 5; do
    puerto=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
                        console.log(s.address().port); s.close(); });')
    cat >"$TMP/nginx.conf" <<FIN
$usuario
worker_processes 2;
pid $TMP/nginx.pid;
error_log $TMP/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000000;
  client_body_temp_path $TMP/cuerpo;
  proxy_temp_path $TMP/proxy;
  fastcgi_temp_path $TMP/fastcgi;
  uwsgi_temp_path $TMP/uwsgi;
  scgi_temp_path $TMP/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$puerto;
    root "$raiz";
  }
}
FIN
    rm -f "$TMP/nginx.pid"
    if "$NGINX" -p "$TMP/" -c "$TMP/nginx.conf" -e "$TMP/error.log" 2>>"$TMP/error.log"; then
      for _ in $(seq 50); do
        [ -s "$TMP/nginx.pid" ] && break
        sleep 0.1
      done
      NGINX_PID=$(cat "$TMP/nginx.pid")
      BASE=http://127.0.0.1:$puerto
      curl -sf -o /dev/null "$BASE/blocks/index.vk" || { echo "$0: nginx no sirve $BASE" >&2; return 1; }
      return 0
    fi
  done
  cat "$TMP/error.log" >&2
  return 1
}
parar_nginx() {
  [ -n "$NGINX_PID" ] || return 0
  kill -QUIT "$NGINX_PID" 2>/dev/null || true
  while kill -0 "$NGINX_PID" 2>/dev/null; do sleep 0.1; done
  NGINX_PID=""
}
