#!/usr/bin/env bash
# The shop at work for MINUTES: the real window selling at the counter on the
# medium shop while four phones sell, move stock and add products through both
# of its listeners (the long form of the window test soak). Needs the build
# (cmake --build build).
#
#   scripts/soak.sh [MINUTES]     (default 10)
set -euo pipefail
cd "$(dirname "$0")/../ui"
minutes="${1:-10}"
MERKABO_SOAK_SECONDS="$((minutes * 60))" MERKABO_BINARY="${MERKABO_BINARY:-$PWD/../build/merkabo-viz}" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node_modules/.bin/vitest run -c vitest.window.config.ts tests/window/soak.test.ts
