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
  efihost efihost-worker-32 efihost-worker-64 pcdimage pcd_startup_bench_32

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
# mark GOAL NOW: a mark when NOW is above GOAL.
mark() { [ "$2" -le "$1" ] || echo '  (above)'; }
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
copy_instructions() { function_instructions "$1" "$2" MemCopy no; }
# proof_instructions IMAGE CALLGRIND-OUT: the start-up verifier's proof of
# both images (ImagePairVerify and all it calls).
proof_instructions() { function_instructions "$1" "$2" ImagePairVerify yes; }
# function_instructions IMAGE CALLGRIND-OUT NAME INCLUSIVE: instructions of
# the image's function whose link-map name contains NAME, with its callees
# when INCLUSIVE is yes.
function_instructions() {
  python3 - "${1%.efi}.map" "$2" "$3" "$4" <<'PY'
import re, subprocess, sys
rva = {}
for line in open(sys.argv[1]):
    m = re.match(r"\s*0001:[0-9a-f]+\s+(\S+)\s+([0-9a-f]+)", line)
    if m:
        rva[m.group(1)] = int(m.group(2), 16) - 0x400000
entry = rva["_DriverEntry"] if "_DriverEntry" in rva else rva["DriverEntry"]
wanted = next(v for k, v in rva.items() if sys.argv[3] in k)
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
print(sum(cost for address, cost in costs(sys.argv[4]) if address == base + wanted))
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

# The size-run walk per earlier token: TokenGetSize of a pointer token behind
# 200 and then 1,200 pointer tokens without SKUs, the difference over 1,000.
echo "== Tallyman.efi size-run walk, instructions per earlier token (200 calls each)"
for earlier in 200 1200; do
  python3 - "$earlier" "$work/walk-$earlier.json" <<'PY'
import json, sys
n = int(sys.argv[1])
tokens = [{"name": "P%05d" % i, "space": "BenchSpace", "phase": "DXE", "type": "POINTER",
           "max_size": 2, "value": [1, 2]} for i in range(n + 1)]
json.dump({"spaces": [{"name": "BenchSpace", "guid": "B3E1C0DE-0001-4000-8000-00000000BE01"}],
           "tokens": tokens, "images": {"dxe": {"names": False}}}, open(sys.argv[2], "w"))
PY
done
runs_saved=$runs
runs=200
walk_short=$(per_call efihost-worker-32 "$build/images/Tallyman.efi" "$work/walk-200.json" "TokenGetSize 201")
walk_long=$(per_call efihost-worker-32 "$build/images/Tallyman.efi" "$work/walk-1200.json" "TokenGetSize 1201")
runs=$runs_saved
walk=$(python3 -c "print('%.1f' % (($walk_long - $walk_short) / 1000))")
printf '  %-48s %8s %8s%s\n' "earlier pointer token without SKUs" "$walk" 8 \
  "$(python3 -c "print('' if $walk <= 8 else '  (above)')")"

# Start-up and per-call cost as the database grows. The last token of each
# database is measured, so walks pass every earlier token of its image.
echo "== Tallyman.efi as the database grows (instructions)"
# Start-up less the proof has a goal: one copy of the DXE image, 1,000, and
# 7 per token.
printf '  %8s %10s %12s %10s %10s %10s %10s %10s %12s %12s\n' tokens "dxe bytes" start-up \
  "per token" proof rest "one copy" "rest goal" "GetSize last" "Get32 last"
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
  proof=$(proof_instructions "$build/images/Tallyman.efi" "$startup_out")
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
  rest_goal=$((copy + 1000 + 7 * tokens))
  printf '  %8d %10d %12d %10d %10d %10d %10d %10d %12d %12d%s\n' "$tokens" "$dxe_bytes" \
    "$startup" $((startup / tokens)) "$proof" $((startup - proof)) "$copy" "$rest_goal" \
    "$size_cost" "$get_cost" "$(mark "$rest_goal" $((startup - proof)))"
done

# startup_out OUT DXE [PEI]: callgrind output of one start-up on image files.
startup_out() {
  valgrind --tool=callgrind --callgrind-out-file="$1" "$build/tests/pcd/pcd_startup_bench_32" \
    "$build/images/Tallyman.efi" "${@:2}" >/dev/null 2>&1
}

# The proof (ImagePairVerify) per token, on 65,535 tokens of one sort each,
# against its goals; and the whole start-up per token on the mixed database.
echo "== Tallyman.efi start-up proof per token, on tokens of one sort (instructions)"
printf '  %-52s %8s %8s\n' database now goal
proof_row() {
  local label=$1 shape=$2 goal=$3 tokens=$4 out
  python3 "$root/scripts/bench_database.py" "$shape" "$tokens" "$work/$shape.json"
  "$build/bin/pcdimage" build "$work/$shape.json" -o "$work/$shape" >/dev/null
  out=$(mktemp -p "$work")
  startup_out "$out" "$work/$shape/dxe.img" "$work/$shape/pei.img"
  local proof=$(($(proof_instructions "$build/images/Tallyman.efi" "$out") / tokens))
  printf '  %-52s %8d %8d%s\n' "$label" "$proof" "$goal" "$(mark "$goal" "$proof")"
}
proof_row "65,535 plain fixed-width tokens" plain 30 65535
proof_row "65,535 pointer tokens (data and string)" pointers 60 65535
# Names and variable heads fill the 1 MiB that storage offsets reach sooner.
# The same tokens without names, and names on plain tokens, split that cost.
proof_row "20,000 named SKU and variable (HII) tokens" structured 120 20000
proof_row "  the same 20,000 tokens without names" unnamed 120 20000
proof_row "  20,000 named plain fixed-width tokens" named 120 20000
out=$(mktemp -p "$work")
startup_out "$out" "$work/scaled-65535/dxe.img" "$work/scaled-65535/pei.img"
total=$(($(image_instructions "$out") / 65535))
printf '  %-52s %8d %8d%s\n' "whole start-up, scaled 65535 (mixed)" "$total" 75 "$(mark 75 "$total")"

# Shapes that stress one part of start-up: every token in a space of its own
# (the GUID table's duplicate search), every token a pointer token (size
# runs), and the shared structures that must be proved once: 65,535 SKU
# tokens sharing one head of 255 variable elements with one long name, and
# 65,535 tokens whose names are all one long name, each at 16 MiB (figures
# per byte of the image).
echo "== Tallyman.efi start-up on stress shapes (instructions)"
printf '  %-44s %10s %12s %10s %10s %8s\n' shape "dxe bytes" start-up "per token" "per byte" goal
stress_row() {
  local label=$1 tokens=$2 goal=$3 dxe=$4 out startup bytes
  out=$(mktemp -p "$work")
  startup_out "$out" "${@:4}"
  startup=$(image_instructions "$out")
  bytes=$(stat -c %s "$dxe")
  printf '  %-44s %10d %12d %10d %10s %8s%s\n' "$label" "$bytes" "$startup" \
    $((startup / tokens)) "$(python3 -c "print('%.2f' % ($startup / $bytes))")" "$goal" \
    "$( [ "$goal" = - ] || mark "$goal" $((startup / tokens)))"
}
python3 "$root/scripts/bench_database.py" spaces 32765 "$work/spaces.json"
"$build/bin/pcdimage" build "$work/spaces.json" -o "$work/spaces" >/dev/null
stress_row "32,765 spaces, one token each" 32765 200 "$work/spaces/dxe.img"
stress_row "65,535 pointer tokens" 65535 - "$work/pointers/dxe.img" "$work/pointers/pei.img"
for shape in shared-heads shared-names; do
  python3 "$root/scripts/bench_database.py" "$shape" "$work/$shape-small.img"
  stress_row "$shape, $(($(stat -c %s "$work/$shape-small.img") / 1024)) KiB" 65535 - \
    "$work/$shape-small.img"
  # The largest a firmware file (a 3-byte size, headers included) carries.
  python3 "$root/scripts/bench_database.py" "$shape" "$work/$shape.img" 0xFF0000
  stress_row "$shape, $(($(stat -c %s "$work/$shape.img") / 1024)) KiB" 65535 - "$work/$shape.img"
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
