#!/usr/bin/env bash
# Kills `serve` (SIGKILL) KILLS times while a phone sells, checking the data
# file after each kill (the long form of ServeKilled in the functional tests).
#
#   scripts/crash-serve.sh [KILLS]     (default 100; the build dir must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-100}"
MERKABO_CRASH_KILLS="$kills" ./build/tests/merkabo_functional_tests --gtest_filter='ServeKilled.*'
