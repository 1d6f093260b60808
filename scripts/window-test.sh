#!/usr/bin/env bash
# Runs one window test under Xvfb against the build's program (the long runs
# below set its environment: scripts/crash-window.sh, scripts/soak.sh).
#
#   scripts/window-test.sh tests/window/NAME.test.ts
set -euo pipefail
cd "$(dirname "$0")/../ui"
MERKABO_BINARY="${MERKABO_BINARY:-$PWD/../build/merkabo-viz}" \
  exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  node_modules/.bin/vitest run -c vitest.window.config.ts "$1"
