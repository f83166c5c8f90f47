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
echo "== building the Release tree in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
deliverables=(Tallyman TallymanX64 TallymanAa64 TallymanArm GazetteerIa32 GazetteerX64
              GazetteerAa64 GazetteerArm JotterX64 JotterAa64 JotterArm)
cmake --build "$build" --target "${deliverables[@]}" \
  efihost efihost-worker-32 efihost-worker-64 pcdimage

# Every driver image of every architecture, in one table (section alignment,
# LTO and size flags in cmake/EfiImage.cmake).
echo "== image sizes (bytes: file, code, data; LZMA-compressed as a firmware volume stores it)"
sized=()
for image in "${deliverables[@]}"; do sized+=("$build/images/$image.efi"); done
python3 "$root/scripts/image_sizes.py" "${sized[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=500
# Instructions executed in code that belongs to no file: the loaded image.
image_instructions() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null |
    awk '/\?\?\?/ && !/\[\// { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}
# count WORKER IMAGE DESC SCRIPT: the image's instructions for one run.
count() {
  local worker=$1 image=$2 desc=$3 script=$4 out
  out=$(mktemp -p "$work")
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$build/bin/$worker" "$image" --pcd "$desc" --script "$script" >/dev/null 2>&1
  image_instructions "$out"
}
# copy_instructions IMAGE CALLGRIND-OUT: instructions spent in the runtime's
# MemCopy, found through the image's link map (the loaded image has no
# symbols; its entry point gives the load address).
copy_instructions() {
  python3 - "${1%.efi}.map" "$2" <<'PY'
import re, subprocess, sys
rva = {}
for line in open(sys.argv[1]):
    m = re.match(r"\s*0001:[0-9a-f]+\s+(\S+)\s+([0-9a-f]+)", line)
    if m:
        rva[m.group(1)] = int(m.group(2), 16) - 0x400000
entry = rva["_DriverEntry"] if "_DriverEntry" in rva else rva["DriverEntry"]
copy = next(v for k, v in rva.items() if "MemCopy" in k)
def costs(inclusive):
    text = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=" + inclusive,
                           sys.argv[2]], capture_output=True, text=True).stdout
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+).*\?\?\?:0x([0-9a-f]+)", line)
        if m and "[/" not in line:
            yield int(m.group(2), 16), int(m.group(1).replace(",", ""))
# The costliest function whose address, less the entry point's RVA, is page
# aligned: the entry point.
base = next(address - entry for address, _ in sorted(costs("yes"), key=lambda c: -c[1])
            if (address - entry) % 0x1000 == 0)
print(sum(cost for address, cost in costs("no") if address == base + copy))
PY
}
: >"$work/empty.script"
# per_call WORKER IMAGE DESC OP: instructions of one call, the empty run subtracted.
per_call() {
  local worker=$1 image=$2 desc=$3 op=$4 base total
  base=$(count "$worker" "$image" "$desc" "$work/empty.script")
  for _ in $(seq "$runs"); do echo "$op"; done >"$work/op.script"
  total=$(count "$worker" "$image" "$desc" "$work/op.script")
  echo $(((total - base) / runs))
}

python3 "$root/scripts/bench_database.py" goals "$work/goals.json"
# The goal table's calls on the goals database (token numbers in
# scripts/bench_database.py): label|operation|goal|operation to subtract.
# Each member alone: a session's TokenGetPtr also asks for the size to show
# the bytes, so that query is measured on its own and taken off. The DXE
# tokens measured walk past one earlier token (DxeWord) at most.
goal_calls() {
  cat <<'EOF'
TokenGet32, plain PEI data token|TokenGet32 1|60|
TokenGet32, plain DXE data token|TokenGet32 4|60|
TokenGet32, SKU token|TokenGet32 7|100|
Get32 by space GUID, first space, first entry|Get32 BenchSpace 0x10|120|
Get32 by space GUID, DXE entry (4 GUID or map entries walked)|Get32 BenchSpace 0x20|160|
TokenGetPtr alone, pointer data token|TokenGetPtr 5|80|TokenGetSize 5
TokenGetPtr alone, string pointer token|TokenGetPtr 6|80|TokenGetSize 6
TokenGetSize, pointer token (1 earlier token)|TokenGetSize 5|90|
TokenSet32, plain data token|TokenSet32 4 5|100|
TokenSet32, SKU token|TokenSet32 7 5|140|
TokenSetPtr, pointer data token (1 earlier token)|TokenSetPtr 5 hex:0102|210|
EOF
}
# goal_table WORKER IMAGE: the goal table for one image.
goal_table() {
  local worker=$1 image=$2 label op goal minus cost
  printf '  %-48s %8s %8s\n' call now goal
  while IFS='|' read -r label op goal minus; do
    cost=$(per_call "$worker" "$image" "$work/goals.json" "$op")
    if [ -n "$minus" ]; then
      cost=$((cost - $(per_call "$worker" "$image" "$work/goals.json" "$minus")))
    fi
    printf '  %-48s %8d %8d%s\n' "$label" "$cost" "$goal" "$([ "$cost" -le "$goal" ] || echo '  (above)')"
  done < <(goal_calls)
}

echo "== Tallyman.efi instructions per call ($runs calls each)"
goal_table efihost-worker-32 "$build/images/Tallyman.efi"
# The other fixed-width readers, which the goals leave out: they share one
# lookup out of line, for size, where TokenGet32 keeps its own inline.
echo "== Tallyman.efi, the other fixed-width readers ($runs calls each)"
for op in "TokenGet8 9" "TokenGet16 8" "TokenGetBool 9" "TokenGet64 10"; do
  printf '  %-48s %8d\n' "$op (plain DXE data token)" \
    "$(per_call efihost-worker-32 "$build/images/Tallyman.efi" "$work/goals.json" "$op")"
done

# Start-up and per-call cost as the database grows. The last token of each
# database is measured, so walks pass every earlier token of its image.
echo "== Tallyman.efi as the database grows (instructions)"
# Start-up's goal: one copy of the DXE image, 1,000, and 4 per token.
printf '  %8s %10s %12s %10s %10s %12s %14s %14s\n' tokens "dxe bytes" start-up "per token" \
  "one copy" "goal" "GetSize last" "Get32 last"
for tokens in 10 100 1000 10000 65535; do
  desc="$work/scaled-$tokens.json"
  python3 "$root/scripts/bench_database.py" scaled "$tokens" "$desc"
  "$build/bin/pcdimage" build "$desc" -o "$work/scaled-$tokens" >/dev/null
  dxe_bytes=$(stat -c %s "$work/scaled-$tokens/dxe.img")
  startup_out=$(mktemp -p "$work")
  valgrind --tool=callgrind --callgrind-out-file="$startup_out" "$build/bin/efihost-worker-32" \
    "$build/images/Tallyman.efi" --pcd "$desc" --script "$work/empty.script" >/dev/null 2>&1
  startup=$(image_instructions "$startup_out")
  copy=$(copy_instructions "$build/images/Tallyman.efi" "$startup_out")
  # The last pointer token and the last token (tokens.json lists the numbering).
  read -r last_ptr last < <(python3 - "$work/scaled-$tokens/tokens.json" <<'PY'
import json, sys
tokens = json.load(open(sys.argv[1]))
plain = [t for t in tokens if "external" not in t]
ptr = [t for t in plain if t["type"] == "POINTER" and t["kind"] == "data" and not t["sku"]]
word = [t for t in plain if t["type"] == "UINT32" and t["kind"] == "data" and not t["sku"]]
print(ptr[-1]["number"], word[-1]["number"])
PY
  )
  runs_saved=$runs
  runs=200
  size_cost=$(per_call efihost-worker-32 "$build/images/Tallyman.efi" "$desc" "TokenGetSize $last_ptr")
  get_cost=$(per_call efihost-worker-32 "$build/images/Tallyman.efi" "$desc" "TokenGet32 $last")
  runs=$runs_saved
  printf '  %8d %10d %12d %10d %10d %12d %14d %14d\n' "$tokens" "$dxe_bytes" "$startup" \
    $((startup / tokens)) "$copy" $((copy + 1000 + 4 * tokens)) "$size_cost" "$get_cost"
done

# The whole database at the format's limit listed natively (no valgrind).
echo "== --list of the 65,535-token database (Release build, wall clock; goal under 3 s)"
python3 - "$build/bin/efihost" "$build/images/Tallyman.efi" "$work/scaled-65535.json" <<'PY'
import subprocess, sys, time
start = time.monotonic()
subprocess.run([sys.argv[1], sys.argv[2], "--pcd", sys.argv[3], "--list"],
               stdout=subprocess.DEVNULL, check=True)
print("  %.2f s" % (time.monotonic() - start))
PY

# ---- x86-64 image -------------------------------------------------------------
# TallymanX64.efi, the same sources built for x86-64 (64-bit token numbers,
# sizes and statuses, the x86-64 calling convention): its size beside the
# IA-32 image's, and the goal table above, same calls and goals, through the
# 64-bit worker.
echo "== TallymanX64.efi beside Tallyman.efi (bytes)"
for image in Tallyman TallymanX64; do
  printf '  %-20s %6d\n' "$image.efi" "$(stat -c %s "$build/images/$image.efi")"
done
echo "== TallymanX64.efi instructions per call ($runs calls each)"
goal_table efihost-worker-64 "$build/images/TallymanX64.efi"
