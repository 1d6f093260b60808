#!/usr/bin/env bash
# A phone against the server on loopback with the large shop: bytes, polls,
# search keystrokes and a sale (see phone.ts).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/merkabo-viz ] || scripts/build.sh
exec ui/node_modules/.bin/vite-node --root ui bench/phone.ts
