#!/usr/bin/env bash
# libFuzzer runs of the targets in tests/fuzz, built with AddressSanitizer,
# UBSan and coverage in build-fuzz/ (or $FUZZ_BUILD); 64-bit programs, or
# their IA-32 twins with FUZZ_WIDTH=32.
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target, 600 s by default, in $FUZZ_JOBS
#                                      processes (default 1)
#   scripts/fuzz.sh --all [SECONDS]    every target, 45 s each by default, all at once
#                                      (or $FUZZ_PARALLEL at a time)
#   scripts/fuzz.sh --list             the targets' names
#   scripts/fuzz.sh --build            only build the targets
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
width=${FUZZ_WIDTH:-64}
case "$width" in
  64) suffix=_fuzz ;;
  32) suffix=_fuzz32 ;;
  *) echo "FUZZ_WIDTH is 64 or 32" >&2; exit 1 ;;
esac

targets() { ls "$fuzz_dir/corpus"; }

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}

build_targets() {
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DSANITIZE=ON -DFUZZ=ON >/dev/null
  echo "building the fuzz targets in $build ..." >&2
  mkdir -p "$build/fuzz-logs"
  if ! cmake --build "$build" --target "fuzz_targets_$width" >"$build/fuzz-logs/build.log" 2>&1; then
    grep -E 'error|FAILED' "$build/fuzz-logs/build.log" | head -20 >&2
    echo "the fuzz build failed; whole log in $build/fuzz-logs/build.log" >&2
    exit 1
  fi
}

# A target's libFuzzer options (length, time and memory limits) from
# tests/fuzz/TARGET.options, the file a fuzzing service reads, as flags.
target_options() {
  sed -n 's/^\([a-z_]*\) *= *\(.*\)$/-\1=\2/p' "$fuzz_dir/$1.options"
}

# run TARGET SECONDS JOBS LOG: one libFuzzer run; its status is the run's.
run() {
  local target=$1 seconds=$2 jobs=$3 log=$4
  local program="$build/tests/fuzz/${target}${suffix}"
  local work="$build/fuzz-corpus/$target$suffix" findings="$build/fuzz-findings/$target$suffix/"
  mkdir -p "$work" "$findings"
  local options
  mapfile -t options < <(target_options "$target")
  options+=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings")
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
    printf '%-22s passed  %12s executions\n' "$target$suffix" "$(executions "$log")"
  else
    printf '%-22s FAILED (status %s), log %s\n' "$target$suffix" "$status" "$log"
    grep -E 'ERROR|invariant violated|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/    /'
  fi
}

[ $# -ge 1 ] || usage
case "$1" in
  --list) targets ;;
  --build) build_targets ;;
  --all)
    seconds=${2:-45}
    build_targets
    mkdir -p "$build/fuzz-logs"
    # At most FUZZ_PARALLEL runs at a time (default: all of them).
    parallel=${FUZZ_PARALLEL:-0}
    running=0
    for target in $(targets); do
      if [ "$parallel" -gt 0 ] && [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
      fi
      (
        status=0
        run "$target" "$seconds" 1 "$build/fuzz-logs/$target$suffix.log" || status=$?
        echo "$status" >"$build/fuzz-logs/$target$suffix.status"
        # Each run's line as it ends, so a long wait shows its progress.
        summary "$target" "$status" "$build/fuzz-logs/$target$suffix.log"
      ) &
      running=$((running + 1))
    done
    wait
    failed=0
    for target in $(targets); do
      status=$(cat "$build/fuzz-logs/$target$suffix.status")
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
    run "$target" "$seconds" "${FUZZ_JOBS:-1}" "$build/fuzz-logs/$target$suffix.log" || status=$?
    summary "$target" "$status" "$build/fuzz-logs/$target$suffix.log"
    exit "$status"
    ;;
esac
