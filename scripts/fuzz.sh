#!/usr/bin/env bash
# libFuzzer runs of the targets in tests/fuzz, built 64-bit with AddressSanitizer,
# UBSan and coverage in build-fuzz/ (or $FUZZ_BUILD).
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target, 600 s by default, in $FUZZ_JOBS
#                                      processes (default 1)
#   scripts/fuzz.sh --all [SECONDS]    every target, 45 s each by default, all at once
#   scripts/fuzz.sh --list             the targets' names
#
# Each run starts from the target's seed corpus and its regression inputs in the
# tree, which it never writes; the inputs it finds worth keeping collect in
# build-fuzz/fuzz-corpus/TARGET. A failing input is written to
# build-fuzz/fuzz-findings/TARGET/ and the script fails. To keep it as a
# regression, copy it to tests/fuzz/regressions/TARGET/ under a name that says
# what it caught; every test run replays that directory from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-"$root/build-fuzz"}
fuzz_dir="$root/tests/fuzz"

targets() { ls "$fuzz_dir/corpus"; }

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}

build_targets() {
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DSANITIZE=ON -DFUZZ=ON >/dev/null
  echo "building the fuzz targets in $build ..." >&2
  cmake --build "$build" --target fuzz_targets >/dev/null
}

# run TARGET SECONDS JOBS LOG: one libFuzzer run; its status is the run's.
run() {
  local target=$1 seconds=$2 jobs=$3 log=$4
  local program="$build/tests/fuzz/${target}_fuzz"
  local work="$build/fuzz-corpus/$target" findings="$build/fuzz-findings/$target/"
  mkdir -p "$work" "$findings"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192
                 -print_final_stats=1 -artifact_prefix="$findings")
  [ -f "$fuzz_dir/$target.dict" ] && options+=(-dict="$fuzz_dir/$target.dict")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
  local inputs=("$work" "$fuzz_dir/corpus/$target")
  [ -d "$fuzz_dir/regressions/$target" ] && inputs+=("$fuzz_dir/regressions/$target")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$program" "${options[@]}" "${inputs[@]}" >"$log" 2>&1
}

# The executions a run reports: its final statistics, or in fork mode the
# last progress line, which counts every job's.
executions() {
  local count
  count=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$1" | awk '{n += $2} END {print n + 0}')
  if [ "$count" -eq 0 ]; then
    count=$(grep -oE '^#[0-9]+' "$1" | tail -1 | tr -d '#')
  fi
  echo "${count:-0}"
}

summary() {
  local target=$1 status=$2 log=$3
  if [ "$status" -eq 0 ]; then
    printf '%-16s passed  %12s executions\n' "$target" "$(executions "$log")"
  else
    printf '%-16s FAILED (status %s), log %s\n' "$target" "$status" "$log"
    grep -E 'ERROR|invariant violated|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
}

[ $# -ge 1 ] || usage
case "$1" in
  --list) targets ;;
  --all)
    seconds=${2:-45}
    build_targets
    mkdir -p "$build/fuzz-logs"
    declare -A pids
    for target in $(targets); do
      run "$target" "$seconds" 1 "$build/fuzz-logs/$target.log" &
      pids[$target]=$!
    done
    failed=0
    for target in $(targets); do
      status=0
      wait "${pids[$target]}" || status=$?
      summary "$target" "$status" "$build/fuzz-logs/$target.log"
      [ "$status" -eq 0 ] || failed=1
    done
    exit "$failed"
    ;;
  -*) usage ;;
  *)
    target=$1
    seconds=${2:-600}
    [ -d "$fuzz_dir/corpus/$target" ] || { echo "no fuzz target '$target' (try --list)" >&2; exit 1; }
    build_targets
    mkdir -p "$build/fuzz-logs"
    status=0
    run "$target" "$seconds" "${FUZZ_JOBS:-1}" "$build/fuzz-logs/$target.log" || status=$?
    summary "$target" "$status" "$build/fuzz-logs/$target.log"
    exit "$status"
    ;;
esac
