#!/usr/bin/env bash
# Backup and restore in the real window on the medium and large shops: time
# and the longest block of the page's main thread for each step.
#
#   bench/window-restore.sh [--presets medium,large]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] || scripts/build.sh
MERKABO_BINARY="${MERKABO_BINARY:-$PWD/build/merkabo-viz}" \
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ui/node_modules/.bin/vite-node bench/window-restore.ts -- "$@"
