#!/usr/bin/env bash
# Coverage report: builds the tree with clang's source-based coverage (the
# 64-bit host code; COVERAGE=ON), runs the tests and every fuzz corpus, and
# prints line and branch coverage per folder of driver code, then per driver
# file, then for the host code beside it. Writes an HTML report with each
# line's and branch's counts. It reports and gates nothing: failing tests are
# named and the report is made all the same.
#
# The drivers are measured as the host build compiles them (the tests' and
# fuzz targets' host libraries); runs of the real .efi images through efihost
# and U-Boot exercise the same sources but count nothing.
#
# Usage: scripts/coverage.sh [BUILD]    (default build-coverage)
# The fuzz corpora are the seed corpora and regression inputs in tests/fuzz,
# and the inputs fuzz runs kept in build-fuzz/fuzz-corpus (or $FUZZ_BUILD) if
# scripts/fuzz.sh has run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-coverage}")
fuzz_build=${FUZZ_BUILD:-"$root/build-fuzz"}
out=$build/coverage
cd "$root"

"$root/scripts/setup.sh"
echo "== building with coverage into $build (log: $build/coverage-build.log)"
# The build runs the tools it made (for the man pages); their counts stay
# out of the report and out of the working directory.
export LLVM_PROFILE_FILE="$build/build-runs/%p.profraw"
"$root/scripts/logged_build.sh" "$build" "$build/coverage-build.log" -DCOVERAGE=ON

rm -rf "$out"
mkdir -p "$out/profiles"
# One pool of profiles per program, merged as the processes end.
export LLVM_PROFILE_FILE="$out/profiles/%4m.profraw"

echo "== running the tests (64-bit and width-free; the IA-32 twins count nothing)"
if ! ctest --test-dir "$build" -j "${COVERAGE_JOBS:-6}" -LE '^32$' >"$out/ctest.log" 2>&1; then
  echo "  some tests failed (the report is made all the same):"
  grep -E '^\s*[0-9]+ - ' "$out/ctest.log" | sed 's/^/  /' || true
fi
grep -E 'tests passed|tests failed' "$out/ctest.log" | sed 's/^/  /' || true

echo "== replaying the fuzz corpora"
for program in "$build"/tests/fuzz/fuzz_replay_*_64; do
  target=${program##*/fuzz_replay_}
  target=${target%_64}
  inputs=("$root/tests/fuzz/corpus/$target")
  [ -d "$root/tests/fuzz/regressions/$target" ] && inputs+=("$root/tests/fuzz/regressions/$target")
  [ -d "$fuzz_build/fuzz-corpus/${target}_fuzz" ] && inputs+=("$fuzz_build/fuzz-corpus/${target}_fuzz")
  count=$(find "${inputs[@]}" -type f | wc -l)
  if "$program" "${inputs[@]}" >"$out/replay-$target.log" 2>&1; then
    printf '  %-22s %6d inputs\n' "$target" "$count"
  else
    printf '  %-22s %6d inputs, FAILED (%s)\n' "$target" "$count" "$out/replay-$target.log"
  fi
done

llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/merged.profdata"
# Every instrumented program: the 64-bit tests and tools.
objects=()
while IFS= read -r program; do
  if llvm-readelf -S "$program" 2>/dev/null | grep -q __llvm_covmap; then
    # llvm-cov takes the first program as it is, the others after -object.
    if [ ${#objects[@]} -eq 0 ]; then objects+=("$program"); else objects+=(-object "$program"); fi
  fi
done < <(find "$build/bin" "$build/tests" -type f -perm -u+x \( -name '*_64' -o -path "$build/bin/*" \))
sources=("$root"/{runtime,pcd,smbios,logbuf,platform,formats,tools})

llvm-cov export -summary-only -instr-profile="$out/merged.profdata" "${objects[@]}" \
  "${sources[@]}" >"$out/summary.json"
python3 - "$out/summary.json" "$root/" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["data"][0]["files"]
root = sys.argv[2]
driver = ["runtime", "pcd", "smbios", "logbuf"]
host = ["platform", "formats", "tools"]

def pct(covered, count):
    return "%5.1f%%" % (100.0 * covered / count) if count else "    -"

def row(name, s):
    l, b = s["lines"], s["branches"]
    print("  %-34s %6d %6d %s %6d %6d %s" % (name, l["covered"], l["count"],
          pct(l["covered"], l["count"]), b["covered"], b["count"], pct(b["covered"], b["count"])))

def header(title):
    print(title)
    print("  %-34s %6s %6s %6s %6s %6s %6s" % ("", "lines", "of", "", "branch", "of", ""))

def total(entries):
    sums = {k: {"covered": 0, "count": 0} for k in ("lines", "branches")}
    for e in entries:
        for k in sums:
            sums[k]["covered"] += e["summary"][k]["covered"]
            sums[k]["count"] += e["summary"][k]["count"]
    return sums

def folder(path):
    return path[len(root):].split("/")[0]

header("== driver code, per folder")
for name in driver:
    row(name + "/", total(f for f in files if folder(f["filename"]) == name))
row("all driver code", total(f for f in files if folder(f["filename"]) in driver))
header("== driver code, per file (least covered lines first)")
chosen = [f for f in files if folder(f["filename"]) in driver and f["summary"]["lines"]["count"]]
chosen.sort(key=lambda f: f["summary"]["lines"]["covered"] / f["summary"]["lines"]["count"])
for f in chosen:
    row(f["filename"][len(root):], f["summary"])
header("== host code beside the drivers, per folder")
for name in host:
    row(name + "/", total(f for f in files if folder(f["filename"]) == name))
PY

llvm-cov show -format=html -show-branches=count -Xdemangler=c++filt \
  -instr-profile="$out/merged.profdata" "${objects[@]}" -output-dir="$out/html" \
  "${sources[@]}" >/dev/null
echo "== HTML report: $out/html/index.html"
