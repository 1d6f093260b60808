#!/usr/bin/env bash
# Runs clang-tidy (with the project's .clang-tidy) on the C++ files a change
# touches: those that differ from a base (by default main), committed or not.
# A whole-tree run takes too long on a small machine.
#   scripts/tidy-changed.sh [base] [build folder]   (defaults: main, build)
set -euo pipefail
cd "$(dirname "$0")/.."

base="${1:-main}"
build="${2:-build}"
tidy="$(command -v clang-tidy || true)"
if [ -z "$tidy" ]; then
  echo "clang-tidy no está instalado: no se revisó nada." >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "Falta $build/compile_commands.json: configure la compilación primero (cmake -B $build)." >&2
  exit 1
fi

# Files changed since the common ancestor with the base, files changed in the
# working tree and new files not yet added; only those that still exist.
patterns=('src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp')
mapfile -t changed < <(
  { git diff --name-only "$(git merge-base "$base" HEAD)" -- "${patterns[@]}"
    git diff --name-only HEAD -- "${patterns[@]}"
    git ls-files --others --exclude-standard -- "${patterns[@]}"; } | sort -u)
files=()
for file in "${changed[@]}"; do
  [ -f "$file" ] && files+=("$file")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "Ningún archivo C++ cambiado respecto de $base."
  exit 0
fi

echo "clang-tidy sobre ${#files[@]} archivo(s):"
printf '  %s\n' "${files[@]}"
status=0
for file in "${files[@]}"; do
  # A header is checked through the files that include it (HeaderFilterRegex);
  # on its own it is checked as if it were a source file of the build.
  "$tidy" --quiet -p "$build" "$file" || status=1
done
exit $status
