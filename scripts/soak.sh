#!/usr/bin/env bash
# The shop at work for MINUTES: the real window selling at the counter on the
# medium shop while four phones sell, move stock and add products through both
# of its listeners (the long form of the window test soak). Needs the build
# (cmake --build build).
#
#   scripts/soak.sh [MINUTES]     (default 10)
set -euo pipefail
MERKABO_SOAK_SECONDS="$((${1:-10} * 60))" exec "$(dirname "$0")/window-test.sh" tests/window/soak.test.ts
