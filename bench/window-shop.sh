#!/usr/bin/env bash
# The real window on the medium and large shops: cold start against the tiny
# shop's, a phone sale until the sale screen shows it, a desktop sale until
# data.json holds it, and the longest stall of the page during each.
#
#   bench/window-shop.sh [--presets medium,large] [--rounds 3]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] || scripts/build.sh
MERKABO_BINARY="${MERKABO_BINARY:-$PWD/build/merkabo-viz}" \
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ui/node_modules/.bin/vite-node bench/window-shop.ts -- "$@"
