#!/bin/sh
# Records the golden transcripts (expected.txt.xz) with the given IA-32
# Tallyman image, e.g. the one saved before a change of the driver:
#   tests/pcd_golden/record.sh IMAGE [BUILD_DIR]
# BUILD_DIR (default: build) is where golden_run_32 is built first.
set -e
[ $# -ge 1 ] || { echo "usage: $0 IMAGE [BUILD_DIR]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
image=$(realpath "$1")
build=$(realpath "${2:-$here/../../build}")
cmake --build "$build" --target golden_run_32
exec /usr/bin/python3 "$here/check.py" --runner "$build/tests/pcd_golden/golden_run_32" \
  --image "$image" --record "$here/expected.txt.xz"
