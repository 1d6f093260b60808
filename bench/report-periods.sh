#!/usr/bin/env bash
# Time of the reports screen's figures on the large shop (a year and more of
# sales, desktop and phone), per change of period, and of its CSV and PDF.
#
#   bench/report-periods.sh [--preset large] [--rounds 20]
set -euo pipefail
cd "$(dirname "$0")/.."
exec env TZ=America/La_Paz ui/node_modules/.bin/vite-node bench/report-periods.ts -- "$@"
