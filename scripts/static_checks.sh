#!/usr/bin/env bash
# Static checks: clang-format over every C/C++ file in the tree (the style in
# .clang-format), then clang-tidy (the checks in .clang-tidy) over the driver,
# platform-model, format and tool sources with the compile commands of a build
# tree. Driver sources are checked twice: as the host build compiles them for
# the tests and as the IA-32 image build compiles them (freestanding, 32-bit
# UINTN). Any finding fails the run. Tests and the fuzz targets are left out.
#
#   scripts/static_checks.sh [BUILD]          both checks (BUILD: default build/,
#                                             configured if it is not)
#   scripts/static_checks.sh --format-only    clang-format alone (no build needed)
#   TIDY_JOBS=N                               clang-tidy processes (default 6)
#   TIDY_FILES='regex'                        only the sources whose path matches
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

format_check() {
  local files
  mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c' '*.cpp')
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "static_checks: clang-format differs (fix with: clang-format -i FILE)" >&2
    return 1
  fi
  echo "clang-format: ${#files[@]} files clean"
}

if [ "${1:-}" = "--format-only" ]; then
  format_check
  exit
fi

build=$(realpath -m "${1:-$root/build}")
format_status=0
format_check || format_status=1

if [ ! -f "$build/compile_commands.json" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
# The generated headers the sources include are none; the compile commands
# alone are enough, so nothing needs to be built first.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$root" "$db/compile_commands.json" \
  "${TIDY_FILES:-.}" <<'PY'
import json, re, sys
entries, root, out, wanted = json.load(open(sys.argv[1])), sys.argv[2] + "/", sys.argv[3], sys.argv[4]
checked = ("runtime/", "pcd/", "smbios/", "logbuf/", "platform/", "formats/", "tools/")
driver = ("runtime/", "pcd/", "smbios/", "logbuf/")
chosen = {}
for e in entries:
    path = e["file"][len(root):] if e["file"].startswith(root) else None
    if not path or not path.startswith(checked) or not re.search(wanted, path):
        continue
    command = e.get("command", "")
    host64 = "--target=" not in command and "-m64" in command and "-fsanitize" not in command
    image32 = "--target=i686-pc-win32-coff" in command and path.startswith(driver)
    if host64:
        chosen.setdefault((path, "host"), e)
    elif image32:
        # -flto and -mllvm options mean nothing to the analysis.
        e = dict(e, command=re.sub(r"(-flto|-mllvm -inline-threshold=\d+)", "", command))
        chosen.setdefault((path, "image"), e)
json.dump(list(chosen.values()), open(out, "w"), indent=1)
print("clang-tidy: %d sources, %d compile commands" % (len({p for p, _ in chosen}), len(chosen)))
PY
log="$build/static-checks.log"
tidy_status=0
# clang-tidy colours its findings whatever its output is; the log is plain text.
run-clang-tidy-14 -quiet -p "$db" -j "${TIDY_JOBS:-6}" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >"$log" || tidy_status=1
# The findings with their source lines, without the commands run-clang-tidy
# prints or the notes that trace the analyzer's path.
if grep -qE '^/.*: (warning|error): ' "$log"; then
  tidy_status=1
  grep -E -A2 '^/.*: (warning|error): ' "$log" | grep -v -- '^--$' | head -n 200 >&2 || true
fi
if [ "$tidy_status" -ne 0 ]; then
  echo "static_checks: clang-tidy found problems (the whole output in $log)" >&2
else
  echo "clang-tidy: clean"
fi
[ "$format_status" -eq 0 ] && [ "$tidy_status" -eq 0 ]
