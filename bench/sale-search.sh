#!/usr/bin/env bash
# Keystroke-to-paint of a screen's search in Chromium, against the same
# keystrokes in a bare text field: the sale screen on a 20 000-product shop
# with 500 photos by default, or the products or movements screen.
#
#   bench/sale-search.sh [--products N] [--photos N] [--keys N]
#   bench/sale-search.sh --screen movimientos --preset large
#   bench/sale-search.sh --screen productos --preset large
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] && [ -f ui/dist/index.html ] || scripts/build.sh
exec ui/node_modules/.bin/vite-node bench/sale-search.ts -- "$@"
