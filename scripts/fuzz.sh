#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/fuzz and runs them all at once, each
# on its own corpus: the committed seeds (tests/fuzz/seeds/<target>) plus what
# earlier runs found, and for the JSON target a shop made by make-shop.
#
#   scripts/fuzz.sh HOURS          each target for HOURS hours (fractions allowed)
#   scripts/fuzz.sh --seconds N    each target for N seconds (the short form in ./test)
#
# A crash stops its target and leaves the input in build/fuzz/artifacts; the
# script then fails and names it. Make it a test case before fixing it.
# The build dir must have been built once (the embedded interface files come
# from it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ "${1:-}" == "--seconds" ]]; then
  seconds="${2:?--seconds N}"
else
  hours="${1:?HOURS or --seconds N}"
  seconds=$(python3 -c "print(max(1, int(float('$hours') * 3600)))")
fi

cxx=$(command -v clang++ || command -v clang++-14)
launcher=$(command -v ccache || true)
out=build/fuzz
mkdir -p "$out/obj" "$out/artifacts"

# RapidJSON's SSE2 reads go up to 16 bytes past a string's end (harmless, but
# AddressSanitizer would stop there): the fuzz build reads without them.
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow
       -DRAPIDJSON_HAS_STDSTRING=1 -Isrc -Itests/fuzz
       $(pkg-config --cflags cpp-httplib openssl RapidJSON gio-2.0))
libs=($(pkg-config --libs cpp-httplib openssl gio-2.0 zlib libbrotlienc libbrotlidec) -lssl -lcrypto -pthread)

# Everything the server's routes need, without the window, the dialogs and the printers.
sources=(src/common/*.cpp src/storage/*.cpp src/server/*.cpp src/app/document_{changes,diff,text}.cpp
         src/platform/linux/{connections,files,launch,main_loop,network,paths,private_folder,random,signals,threads}.cpp)
objects=()
pids=()
for source in "${sources[@]}"; do
  object="$out/obj/$(echo "$source" | tr / _).o"
  objects+=("$object")
  $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object" &
  pids+=($!)
  # Two at a time: the machine is shared.
  if (( ${#pids[@]} >= 2 )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
# The embedded interface files: data only, no instrumentation needed.
$launcher "$cxx" -std=c++20 -Isrc -c build/generated/ui_files_table.cpp -o "$out/obj/ui_files_table.o"
(cd build/generated && clang -c ui_files_data.S -o "$root/$out/obj/ui_files_data.o")
objects+=("$out/obj/ui_files_table.o" "$out/obj/ui_files_data.o")

targets=(fuzz_json fuzz_router fuzz_requests fuzz_documents)
for target in "${targets[@]}"; do
  $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer -c "tests/fuzz/$target.cpp" -o "$out/obj/$target.o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$out/obj/$target.o" "${objects[@]}" "${libs[@]}" -o "$out/$target"
done

# Corpora: committed seeds, and a whole make-shop document for the JSON target.
for target in "${targets[@]}"; do mkdir -p "$out/corpus/$target"; done
python3 ../shared/tools/make-shop.py --preset tiny --seed 7 > "$out/corpus/fuzz_json/make-shop-tiny.json" 2>/dev/null ||
  python3 /work/shared/tools/make-shop.py --preset tiny --seed 7 > "$out/corpus/fuzz_json/make-shop-tiny.json"

status=0
run_pids=()
for target in "${targets[@]}"; do
  (
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/fuzz/ubsan.supp \
      "$out/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=1048576 \
      -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 \
      "$out/corpus/$target" "tests/fuzz/seeds/$target" > "$out/$target.log" 2>&1
  ) &
  run_pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${run_pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$target.log" | grep -o '[0-9]*$' || echo '?')
    echo "$target: ${seconds} s, $runs runs, no crash"
  else
    status=1
    echo "$target: FAILED (see $out/$target.log):"
    grep -E 'ERROR|runtime error|Test unit written' "$out/$target.log" | head -5
  fi
done
exit $status
