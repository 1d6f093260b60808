#!/usr/bin/env bash
# What a keystroke in the movements screen's search costs on the large shop
# (63 000 movements): search text built once, filter per keystroke, CSV rows.
#
#   bench/movements-search.sh [--preset large] [--keys 80]
set -euo pipefail
cd "$(dirname "$0")/.."
exec ui/node_modules/.bin/vite-node bench/movements-search.ts -- "$@"
