#!/usr/bin/env bash
# `vk-installer call consulta` on an up-to-date install of 100 000 blocks, side by side with
# its floor (cota-consulta). Options: --build DIR (build/dev), --bloques N, --rondas N.
# Needs a built development preset (./run build).
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--openssl-legacy-provider"
exec node bench/consulta.mjs "$@"
