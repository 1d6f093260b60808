#!/usr/bin/env bash
# The longest stall of the page while the desktop's heavy documents are
# written (report PDF, catalogue PDF, backup, movements CSV), on the page as
# before and on the documents' worker; the movements search's key → frame and
# the dashboard's redraw after a change of sales, all in Chromium on the large
# shop.
#
#   bench/documents-in-page.sh [--preset large] [--rounds 2] [--only <parts of document names>,search,dashboard]
set -euo pipefail
cd "$(dirname "$0")/.."
exec ui/node_modules/.bin/vite-node --root ui bench/documents-in-page.ts -- "$@"
