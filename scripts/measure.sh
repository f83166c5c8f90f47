#!/usr/bin/env bash
# Size and speed report: the size of every driver image, and the instructions
# the real Tallyman.efi executes per protocol call (callgrind counts, so the
# numbers repeat from run to run whatever else the machine does). Each call
# is run 0 and N times through an efihost session; the difference divided by
# N, counted only inside the loaded image, is the driver's own cost (firmware
# services such as RaiseTPL or GetVariable are the platform's and not counted).
# Usage: scripts/measure.sh [build-dir]   (a Release build; default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-release}")
"$root/scripts/setup.sh"
for tool in valgrind callgrind_annotate; do
  if ! command -v "$tool" >/dev/null; then
    echo "measure.sh: $tool is missing; install it with: sudo apt-get install -y valgrind" >&2
    exit 1
  fi
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target Tallyman GazetteerX64 GazetteerIa32 JotterX64 efihost-worker-32 >/dev/null

echo "== image sizes (bytes)"
for image in "$build"/images/{Tallyman,GazetteerX64,GazetteerIa32,JotterX64}.efi; do
  printf '  %-20s %6d\n' "$(basename "$image")" "$(stat -c %s "$image")"
done

# Image layout (section alignment, LTO and size flags in cmake/EfiImage.cmake).
echo "== image layout (bytes: file, code, data; LZMA-compressed as a firmware volume stores it)"
python3 "$root/scripts/image_sizes.py" "$build"/images/{Tallyman,TallymanX64,GazetteerX64,GazetteerIa32,JotterX64}.efi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=500
# Instructions executed in code that belongs to no file: the loaded image.
image_instructions() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null |
    awk '/\?\?\?/ && !/\[\// { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}
count() {
  local script=$1 out=$2
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$build/bin/efihost-worker-32" "$build/images/Tallyman.efi" \
    --pcd "$root/samples/platform.json" --variables "$root/samples/variables.json" \
    --script "$script" >/dev/null 2>&1
  image_instructions "$out"
}

echo "== Tallyman.efi instructions per call (sample database, $runs calls each)"
: >"$work/empty.script"
base=$(count "$work/empty.script" "$work/base.out")
while IFS='|' read -r label op; do
  for _ in $(seq "$runs"); do echo "$op"; done >"$work/op.script"
  total=$(count "$work/op.script" "$work/op.out")
  printf '  %-46s %6d\n' "$label" $(( (total - base) / runs ))
done <<'EOF'
TokenGet32, data token|TokenGet32 2
Get32 by space GUID, external token|Get32 PlatformTokenSpace 0x10
TokenGetPtr, pointer token|TokenGetPtr 8
TokenGetSize, pointer token|TokenGetSize 8
TokenGet16, variable-backed token|TokenGet16 12
TokenSet32, data token|TokenSet32 2 5
Set32 by space GUID, external token|Set32 PlatformTokenSpace 0x12 5
TokenSetPtr, pointer token|TokenSetPtr 8 ascii:abc
TokenSet16, variable-backed token|TokenSet16 12 4
EOF
