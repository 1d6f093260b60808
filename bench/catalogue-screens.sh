#!/usr/bin/env bash
# The figures of the products, dashboard and catalogue screens on the large
# shop: the products filter per keystroke, the dashboard's figures computed
# once, and the catalogue message.
#
#   bench/catalogue-screens.sh [--preset large] [--rounds 30]
set -euo pipefail
cd "$(dirname "$0")/.."
exec ui/node_modules/.bin/vite-node --root ui bench/catalogue-screens.ts -- "$@"
