#!/usr/bin/env bash
# Builds every fuzz target of tests/fuzz the way continuous fuzzing services
# build a project: compilers and flags from $CC, $CXX, $CFLAGS and $CXXFLAGS
# (the service's sanitizer and coverage flags are in them), the fuzzing
# engine from $LIB_FUZZING_ENGINE, and into $OUT, for each target:
#   TARGET                      the program (64-bit)
#   TARGET_seed_corpus.zip      its seed corpus and regression inputs
#   TARGET.dict                 its dictionary, where it has one
#   TARGET.options              its libFuzzer options (timeout, memory, length)
# The build tree goes to $WORK/build (default: build-fuzz-service/ here).
# With $SANITIZER=coverage the profile counters of the slowness oracle are
# left to the service's own coverage instrumentation.
#
#   CC=clang CXX=clang++ CFLAGS=... CXXFLAGS=... LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
#   OUT=/out scripts/fuzz_service_build.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir="$root/tests/fuzz"
: "${CC:?set CC}" "${CXX:?set CXX}" "${OUT:?set OUT}"
: "${LIB_FUZZING_ENGINE:?set LIB_FUZZING_ENGINE (e.g. -fsanitize=fuzzer)}"
build="${WORK:-$root/build-fuzz-service}/build"
work_count=ON
[ "${SANITIZER:-}" = coverage ] && work_count=OFF
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

mkdir -p "$OUT" "$build"
# Build type None: the service's flags, and no others, reach the compiler.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DFUZZ=ON -DFUZZ_ENGINE="$LIB_FUZZING_ENGINE" -DFUZZ_WORK_COUNT="$work_count" >/dev/null
cmake --build "$build" --target fuzz_targets -- ${FUZZ_BUILD_JOBS:+-j "$FUZZ_BUILD_JOBS"}

for target in $(ls "$fuzz_dir/corpus"); do
  cp "$build/tests/fuzz/${target}_fuzz" "$OUT/$target"
  rm -f "$OUT/${target}_seed_corpus.zip"
  # Flat, as services unpack it; symbolic links (the structured targets
  # share the byte-level targets' inputs) are followed.
  mapfile -t inputs < <(find -L "$fuzz_dir/corpus/$target" "$fuzz_dir/regressions/$target" \
                          -type f 2>/dev/null | sort)
  python3 -m zipfile -c "$OUT/${target}_seed_corpus.zip" "${inputs[@]}"
  [ -f "$fuzz_dir/$target.dict" ] && cp -L "$fuzz_dir/$target.dict" "$OUT/$target.dict"
  cp -L "$fuzz_dir/$target.options" "$OUT/$target.options"
done
echo "$(ls "$fuzz_dir/corpus" | wc -l) fuzz targets in $OUT"
