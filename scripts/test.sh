#!/usr/bin/env bash
# Builds everything and runs every test in both host widths.
# With SANITIZE=1 the tests also run once under AddressSanitizer and UBSan.
# Each stage prints a banner and its time; builds show their progress, with
# their whole output in BUILD/build.log, and a failed test shows its output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/stages.sh
jobs=$(nproc)
stage "build" scripts/logged_build.sh build build/build.log
check "tests" ci_ctest build -j "$jobs"
if [ "${SANITIZE:-0}" = "1" ]; then
  stage "sanitizer build" scripts/logged_build.sh build-sanitize build-sanitize/build.log \
    -DSANITIZE=ON
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  check "sanitizer tests" ci_ctest build-sanitize -j "$jobs" -R '_64$'
fi
finish
