#!/usr/bin/env bash
# Builds everything and runs every test in both host widths.
# With SANITIZE=1 the tests also run once under AddressSanitizer and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
if [ "${SANITIZE:-0}" = "1" ]; then
  "$root/scripts/build.sh" "$root/build-sanitize" -DSANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" -R '_64$'
fi
