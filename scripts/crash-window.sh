#!/usr/bin/env bash
# Kills the real window (SIGKILL) KILLS times while it sells at the counter on
# the medium shop, checking the data file after each kill (the long form of
# the window test windowKilled). Needs the build (cmake --build build).
#
#   scripts/crash-window.sh [KILLS]     (default 100)
set -euo pipefail
cd "$(dirname "$0")/../ui"
kills="${1:-100}"
MERKABO_CRASH_KILLS="$kills" MERKABO_BINARY="${MERKABO_BINARY:-$PWD/../build/merkabo-viz}" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node_modules/.bin/vitest run -c vitest.window.config.ts tests/window/windowKilled.test.ts
