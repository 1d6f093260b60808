#!/usr/bin/env bash
# Fails, saying why, when the Node.js that builds the interface is too old for
# Vite 7 (it needs ^20.19.0 or >=22.12.0). Debian 12's own nodejs is 18.x.
#   scripts/check-node.sh [node program]     (by default: node on the PATH)
set -euo pipefail

node_program="${1:-node}"
if ! command -v "$node_program" >/dev/null 2>&1; then
  echo "No se encontró Node.js («$node_program»): hace falta la versión 20.19 o posterior para construir la interfaz." >&2
  exit 1
fi
version="$("$node_program" --version 2>/dev/null || true)"
if [[ "$version" =~ ^v([0-9]+)\.([0-9]+)\.[0-9]+ ]]; then
  major=${BASH_REMATCH[1]}
  minor=${BASH_REMATCH[2]}
  if { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; } || { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } ||
    [ "$major" -gt 22 ]; then
    exit 0
  fi
fi
cat >&2 <<MESSAGE
Node.js ${version:-(versión desconocida)} es demasiado antiguo para construir la interfaz:
Vite 7 necesita Node.js 20.19 o posterior dentro de la serie 20, o 22.12 o posterior.
Debian 12 trae Node.js 18 en su archivo. Instale una versión compatible (por ejemplo,
el paquete nodejs de NodeSource) de modo que «node» la ejecute, y vuelva a intentarlo.
MESSAGE
exit 1
