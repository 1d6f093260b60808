#!/usr/bin/env bash
# scripts/check-node.sh against stand-in node programs that print a version.
set -uo pipefail
script="$(dirname "$0")/../../scripts/check-node.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
# version printed by the stand-in, expected exit status
cases=(
  "v18.20.4 1"
  "v20.18.3 1"
  "v20.19.0 0"
  "v20.20.2 0"
  "v21.7.3 1"
  "v22.11.0 1"
  "v22.12.0 0"
  "v24.1.0 0"
  "v100.0.0 0"
  "nada 1"
)
for case in "${cases[@]}"; do
  read -r version expected <<<"$case"
  printf '#!/bin/sh\necho %s\n' "$version" >"$work/node"
  chmod +x "$work/node"
  "$script" "$work/node" 2>"$work/err"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FALLO: $version salió con $status, se esperaba $expected" >&2
    failures=$((failures + 1))
  fi
  if [ "$expected" -ne 0 ] && ! grep -q "demasiado antiguo" "$work/err"; then
    echo "FALLO: $version sin el mensaje que lo explica" >&2
    failures=$((failures + 1))
  fi
done

# No node at all.
if "$script" "$work/no-existe" 2>"$work/err" || ! grep -q "No se encontró Node.js" "$work/err"; then
  echo "FALLO: sin node no se explica el problema" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
