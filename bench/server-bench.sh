#!/usr/bin/env bash
# The phone API on the large generated shop: a sale's round trip against the
# raw read-write-fsync-rename of the same file, and the catalogue poll
# unchanged (304) and changed, against the raw read. Prints the ratios.
#
#   bench/server-bench.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
cmake --build build --target merkabo_server_bench >/dev/null
tools=../shared/tools
[ -d "$tools" ] || tools=../../shared/tools
shop=$(mktemp --suffix=.json)
trap 'rm -f "$shop"' EXIT
python3 "$tools/make-shop.py" --preset large --seed 7 -o "$shop" >/dev/null
build/bench/merkabo_server_bench "$shop" "${1:-15}"
