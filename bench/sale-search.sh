#!/usr/bin/env bash
# Keystroke-to-paint of the sale screen's search on a 20 000-product shop with
# 500 photos, in Chromium, against the same keystrokes in a bare text field.
#
#   bench/sale-search.sh [--products N] [--photos N] [--keys N]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] && [ -f ui/dist/index.html ] || scripts/build.sh
exec ui/node_modules/.bin/vite-node bench/sale-search.ts -- "$@"
