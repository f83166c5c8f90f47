#!/usr/bin/env bash
# What a continuous fuzzing service does with this project, on this machine:
# scripts/fuzz_service_build.sh with the variables such a service sets for
# libFuzzer and AddressSanitizer, then every target in $OUT started on its
# seed corpus (TARGET_seed_corpus.zip) with its TARGET.options and .dict,
# fuzzing for SECONDS (default 30; 0: only the seeds), all at once or
# $FUZZ_PARALLEL at a time. A line is printed as each target finishes; any
# finding fails the script, its input in build-fuzz-service/findings/TARGET/.
# $FUZZ_BUILD_JOBS, when set, limits the build's parallel jobs.
#
#   scripts/fuzz_service_check.sh [SECONDS]
#   scripts/fuzz_service_check.sh --build     only the build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build_only=0
[ "$seconds" = --build ] && build_only=1
work="$root/build-fuzz-service"
export CC=clang CXX=clang++
# The flags a service passes for an ASan build of libFuzzer targets.
sanitizer_flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address \
-fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
export CFLAGS="$sanitizer_flags" CXXFLAGS="$sanitizer_flags"
export LIB_FUZZING_ENGINE=-fsanitize=fuzzer SANITIZER=address
export OUT="$work/out" WORK="$work"
"$root/scripts/setup.sh"
mkdir -p "$work/logs"
echo "fuzzing-service build into $OUT ..." >&2
if ! "$root/scripts/fuzz_service_build.sh" \
    >"$work/logs/build.log" 2>&1; then
  grep -E 'error|FAILED' "$work/logs/build.log" | head -20 >&2
  echo "the fuzzing-service build failed; whole log in $work/logs/build.log" >&2
  exit 1
fi
[ "$build_only" -eq 0 ] || exit 0

# run TARGET: unpacks its seeds and fuzzes from them, as the service would.
run() {
  local target=$1 seeds="$work/seeds/$1" findings="$work/findings/$1/"
  rm -rf "$seeds" && mkdir -p "$seeds" "$findings"
  python3 -m zipfile -e "$OUT/${target}_seed_corpus.zip" "$seeds"
  local options
  mapfile -t options < <(sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' "$OUT/$target.options")
  [ -f "$OUT/$target.dict" ] && options+=(-dict="$OUT/$target.dict")
  if [ "$seconds" -gt 0 ]; then
    options+=(-max_total_time="$seconds")
  else
    options+=(-runs=0)
  fi
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$OUT/$target" "${options[@]}" -print_final_stats=1 -artifact_prefix="$findings" \
    "$seeds" >"$work/logs/$target.log" 2>&1
}

report() {
  local target=$1 status=$2 log="$work/logs/$1.log"
  if [ "$status" -eq 0 ]; then
    printf '%-26s passed  %10s executions\n' "$target" \
      "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')"
  else
    printf '%-26s FAILED (status %s), log %s\n' "$target" "$status" "$log"
    grep -E 'ERROR|invariant violated|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
}

targets=$(ls "$root/tests/fuzz/corpus")
parallel=${FUZZ_PARALLEL:-0}
running=0
for target in $targets; do
  if [ "$parallel" -gt 0 ] && [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    status=0
    run "$target" || status=$?
    echo "$status" >"$work/logs/$target.status"
    report "$target" "$status"
  ) &
  running=$((running + 1))
done
wait
failed=0
for target in $targets; do
  [ "$(cat "$work/logs/$target.status")" -eq 0 ] || failed=1
done
exit "$failed"
