#!/usr/bin/env bash
# Documents and files across the window's command bridge, measured in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] || scripts/build.sh
exec xvfb-run -a -s "-screen 0 1600x1000x24" ui/node_modules/.bin/vite-node --root ui bench/bridge-bulk.ts
