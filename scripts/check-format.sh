#!/usr/bin/env bash
# Fails, naming each place, when a C++ file of the project is not laid out as
# .clang-format says. Fix with: clang-format -i <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.hpp' | sort)
fi
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} archivos en orden"
