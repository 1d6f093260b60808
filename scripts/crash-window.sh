#!/usr/bin/env bash
# Kills the real window (SIGKILL) KILLS times while it sells at the counter on
# the medium shop, checking the data file after each kill (the long form of
# the window test windowKilled). Needs the build (cmake --build build).
#
#   scripts/crash-window.sh [KILLS]     (default 100)
set -euo pipefail
MERKABO_CRASH_KILLS="${1:-100}" exec "$(dirname "$0")/window-test.sh" tests/window/windowKilled.test.ts
