#!/usr/bin/env bash
# Makes the fonts of the page and their licence texts from font packages of the npm
# registry, fetched with `npm pack` (pinned versions, checked by npm against the registry's
# integrity record). Needs npm and Debian's python3-fonttools and python3-brotli.
#
#   arte/fuentes.sh        writes ui/fonts/*.ttf and ui/fonts/OFL-*.txt
#
# - Cinzel: @fontsource-variable/cinzel ships the variable font (weight 400-900) cut into a
#   "latin" and a "latin-ext" WOFF2 piece; unir_fuentes.py joins them into one TrueType file.
# - Cormorant Garamond: @fontsource-variable/cormorant-garamond, upright pieces "latin" and
#   "latin-ext" (weight 300-700), joined the same way. The Cyrillic and Vietnamese pieces and
#   the italic are left out: the page shows Spanish, English and Turkish only.
# - Marcellus SC: @expo-google-fonts/marcellus-sc ships the whole static TrueType file; it is
#   copied unchanged (its licence reserves the name "Marcellus" for unmodified copies).
set -euo pipefail
cd "$(dirname "$0")/.."
DESTINO=ui/fonts
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

PY=${PYTHON:-python3}
"$PY" -c 'import fontTools, brotli' 2>/dev/null || PY=/usr/bin/python3
"$PY" -c 'import fontTools, brotli' || { echo "needs python3-fonttools and python3-brotli" >&2; exit 1; }

traer() { # package@version -> folder holding the unpacked package
  local dir="$TMP/$(echo "$1" | tr '/@' '__')"
  mkdir -p "$dir"
  (cd "$dir" && npm pack "$1" --silent >/dev/null && tar xzf ./*.tgz)
  echo "$dir/package"
}

mkdir -p "$DESTINO"
CINZEL=$(traer @fontsource-variable/cinzel@5.3.0)
CORMORANT=$(traer @fontsource-variable/cormorant-garamond@5.3.0)
MARCELLUS=$(traer @expo-google-fonts/marcellus-sc@0.4.1)

"$PY" arte/unir_fuentes.py "$DESTINO/Cinzel.ttf" \
  "$CINZEL/files/cinzel-latin-wght-normal.woff2" \
  "$CINZEL/files/cinzel-latin-ext-wght-normal.woff2"
"$PY" arte/unir_fuentes.py "$DESTINO/CormorantGaramond-Variable.ttf" \
  "$CORMORANT/files/cormorant-garamond-latin-wght-normal.woff2" \
  "$CORMORANT/files/cormorant-garamond-latin-ext-wght-normal.woff2"
cp "$MARCELLUS/400Regular/MarcellusSC_400Regular.ttf" "$DESTINO/MarcellusSC-Regular.ttf"

cp "$CINZEL/LICENSE" "$DESTINO/OFL-Cinzel.txt"
cp "$CORMORANT/LICENSE" "$DESTINO/OFL-CormorantGaramond.txt"
cp "$MARCELLUS/LICENSE_FONT" "$DESTINO/OFL-MarcellusSC.txt"
ls -l "$DESTINO"
