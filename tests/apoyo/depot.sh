#!/usr/bin/env bash
# Publishes the sample game and binaries and serves them with s3rver on a free loopback port:
# the first line of output is the base URL, the second the depot folder. Runs until
# interrupted (SIGINT or SIGTERM), then stops the server and removes what it made.
# Options: see depot.mjs.
#
#   exec 3< <(tests/apoyo/depot.sh --build build/dev)
#   read -r VK_DEPOT_BASE <&3; read -r DEPOSITO <&3
set -euo pipefail
export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--openssl-legacy-provider"
exec node "$(dirname "$0")/depot.mjs" "$@"
