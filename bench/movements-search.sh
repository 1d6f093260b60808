#!/usr/bin/env bash
# What a keystroke in the movements screen's search costs on the large shop
# (63 000 movements), in Node and in Chromium.
#
#   bench/movements-search.sh [--preset large] [--keys 80]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] && [ -f ui/dist/index.html ] || scripts/build.sh
exec ui/node_modules/.bin/vite-node bench/movements-search.ts -- "$@"
