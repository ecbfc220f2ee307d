#!/usr/bin/env bash
# `vk-installer call consulta` on an up-to-date install of 100 000 blocks, side by side with
# its floor (cota-consulta). Options: --build DIR (build/dev), --bloques N[,N...] (several:
# a scaling table too), --rondas N.
# Needs a built development preset (./run build).
source "$(dirname "$0")/comun.sh"
cd "$RAIZ"
exec node bench/consulta.mjs "$@"
