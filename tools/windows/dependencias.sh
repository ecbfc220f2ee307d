#!/usr/bin/env bash
# Builds the libraries of the Windows build from Debian's own source packages (bookworm),
# with Debian's mingw-w64, into one prefix:
#
#   tools/windows/dependencias.sh <folder> [library...]    the prefix is <folder>/prefix
#
# With no library named, all of them (openssl curl fmt googletest brotli nlohmann_json httplib
# cli11).
# Debian ships mingw builds of none of them. Each library is built once: a finished one
# leaves a mark in the prefix and is skipped on the next run, so a build folder that already
# holds them costs nothing. The sources come from the main bookworm suite, pinned (the
# security suite's source files were partly missing when this was written).
set -euo pipefail

CARPETA=$(mkdir -p "$1" && cd "$1" && pwd)
PREFIJO=$CARPETA/prefix
FUENTES=$CARPETA/fuentes
RAIZ=$(cd "$(dirname "$0")/../.." && pwd)
TRIPLE=x86_64-w64-mingw32
TRABAJOS=${TRABAJOS:-2}
mkdir -p "$PREFIJO/lib/pkgconfig" "$PREFIJO/include" "$FUENTES"

decir() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }
hecho() { [ -f "$PREFIJO/.hecho-$1" ]; }
marcar() { touch "$PREFIJO/.hecho-$1"; }

sudo_si_hace_falta() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# apt-get source needs a deb-src entry; add one for the main bookworm suite once.
asegurar_deb_src() {
  local lista=/etc/apt/sources.list.d/vk-fuentes-bookworm.sources
  [ -f "$lista" ] && return 0
  decir "adding Debian's bookworm sources (deb-src) to apt"
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    sudo_si_hace_falta tee "$lista" >/dev/null
  sudo_si_hace_falta env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
}

# Unpacks source package $1 (bookworm) under fuentes/ and prints its folder.
fuente() {
  local paquete=$1 carpeta
  carpeta=$(find "$FUENTES/$paquete" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
  if [ -z "$carpeta" ]; then
    asegurar_deb_src
    rm -rf "$FUENTES/$paquete" && mkdir -p "$FUENTES/$paquete"
    (cd "$FUENTES/$paquete" && apt-get source -qq "$paquete/bookworm" >&2)
    carpeta=$(find "$FUENTES/$paquete" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  printf '%s\n' "$carpeta"
}

# Configures, builds and installs a CMake project with the project's own toolchain file.
cmake_windows() {
  local fuente=$1 construccion=$2
  shift 2
  cmake -S "$fuente" -B "$construccion" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$RAIZ/cmake/mingw64.cmake" -DVK_WIN_PREFIX="$PREFIJO" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIJO" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$construccion" -j "$TRABAJOS"
  cmake --install "$construccion" >/dev/null
}

# libcrypto alone, for Ed25519, SHA-256, PEM keys and random bytes; every algorithm and
# subsystem the program does not use is left out, which roughly halves the build.
openssl() {
  hecho openssl && return 0
  local f
  f=$(fuente openssl)
  decir "OpenSSL (libcrypto) for Windows: several minutes"
  (
    cd "$f"
    [ -f Makefile ] || ./Configure mingw64 --cross-compile-prefix="$TRIPLE-" --prefix="$PREFIJO" \
      no-shared no-module no-tests no-engine no-dso no-async no-comp no-sock no-legacy \
      no-deprecated no-ssl no-tls no-dtls no-srtp no-psk no-ct no-ocsp no-ts no-cms no-cmp \
      no-nextprotoneg no-rfc3779 no-ssl-trace no-capieng no-padlockeng no-aria no-bf \
      no-blake2 no-camellia no-cast no-chacha no-poly1305 no-des no-dh no-dsa no-ec2m no-gost \
      no-idea no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-scrypt no-seed no-siphash \
      no-siv no-sm2 no-sm3 no-sm4 no-srp no-whirlpool no-ui-console >/dev/null
    make -s -j "$TRABAJOS" build_generated >/dev/null
    make -s -j "$TRABAJOS" libcrypto.a >/dev/null
    mkdir -p "$PREFIJO/include/openssl"
    cp include/openssl/*.h "$PREFIJO/include/openssl/"
    cp libcrypto.a "$PREFIJO/lib/"
  )
  marcar openssl
}

# libcurl over Schannel (Windows' own TLS and certificate store), HTTP and HTTPS only, static;
# built with curl's CMake so its package configuration carries CURL_STATICLIB.
curl() {
  hecho curl && return 0
  local f
  f=$(fuente curl)
  decir "libcurl (Schannel, HTTP only) for Windows"
  cmake_windows "$f" "$CARPETA/construccion/curl" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DBUILD_CURL_EXE=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNICODE=ON
  marcar curl
}

fmt() {
  hecho fmt && return 0
  local f
  f=$(fuente fmtlib)
  decir "fmt for Windows"
  cmake_windows "$f" "$CARPETA/construccion/fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF
  marcar fmt
}

# The sources Debian's googletest package installs (GoogleTest and GoogleMock).
googletest() {
  hecho googletest && return 0
  local f
  f=$(fuente googletest)
  decir "GoogleTest for Windows"
  cmake_windows "$f" "$CARPETA/construccion/googletest" -Dgtest_disable_pthreads=OFF
  marcar googletest
}

# Brotli's build makes shared and -static libraries; keep the static ones under the plain
# names, and let the .pc files name the common library that both halves need.
brotli() {
  hecho brotli && return 0
  local f
  f=$(fuente brotli)
  decir "brotli for Windows"
  cmake_windows "$f" "$CARPETA/construccion/brotli" -DBROTLI_DISABLE_TESTS=ON
  local l
  for l in brotlicommon brotlidec brotlienc; do
    if [ -f "$PREFIJO/lib/lib$l-static.a" ]; then
      mv -f "$PREFIJO/lib/lib$l-static.a" "$PREFIJO/lib/lib$l.a"
    fi
    rm -f "$PREFIJO/lib/lib$l.dll.a" "$PREFIJO/bin/lib$l.dll" "$PREFIJO/bin/$l.dll"
  done
  sed -i 's/^Libs: \(.*\)-lbrotli\(enc\|dec\)\s*$/Libs: \1-lbrotli\2 -lbrotlicommon/' \
    "$PREFIJO/lib/pkgconfig/libbrotlienc.pc" "$PREFIJO/lib/pkgconfig/libbrotlidec.pc"
  marcar brotli
}

nlohmann_json() {
  hecho nlohmann-json && return 0
  local f
  f=$(fuente nlohmann-json3)
  decir "nlohmann-json for Windows"
  cmake_windows "$f" "$CARPETA/construccion/nlohmann-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
  marcar nlohmann-json
}

# The whole single header (Debian's installed one is split into a header and a library).
httplib() {
  hecho cpp-httplib && return 0
  local f
  f=$(fuente cpp-httplib)
  cp "$f/httplib.h" "$PREFIJO/include/httplib.h"
  cat >"$PREFIJO/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$PREFIJO
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (single header)
Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$f/httplib.h")
Cflags: -I\${includedir}
Libs: -lws2_32 -lcrypt32
PC
  marcar cpp-httplib
}

# The command line's parser: headers only.
cli11() {
  hecho cli11 && return 0
  local f
  f=$(fuente cli11)
  mkdir -p "$PREFIJO/include/CLI"
  cp -r "$f/include/CLI/." "$PREFIJO/include/CLI/"
  marcar cli11
}

command -v "$TRIPLE-g++-posix" >/dev/null || { echo "missing $TRIPLE-g++-posix (g++-mingw-w64-x86-64-posix)" >&2; exit 1; }
inicio=$SECONDS
bibliotecas=("${@:2}")
[ ${#bibliotecas[@]} -gt 0 ] || bibliotecas=(httplib cli11 nlohmann_json fmt brotli googletest curl openssl)
for b in "${bibliotecas[@]}"; do
  # One build of a library at a time, even from two runs at once.
  exec {cerrojo}>"$PREFIJO/.cerrojo-$b"
  flock "$cerrojo"
  "$b"
  exec {cerrojo}>&-
done
decir "Windows libraries ready in $PREFIJO ($((SECONDS - inicio)) s)"
