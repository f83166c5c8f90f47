#!/usr/bin/env bash
# Runs every command line the README shows for the host tools, as written, in
# a scratch directory where build/ is the build tree and samples/ the
# samples; each must exit 0. The session example must print what the README
# says it prints.
# Usage: readme_examples.sh README BUILD_DIR SOURCE_DIR
set -euo pipefail
readme=$(realpath "$1")
build=$(realpath "$2")
source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"
ln -s "$source/samples" "$work/samples"

# The fenced blocks' lines, continuation lines joined.
blocks() {
  awk '/^```/ { inside = !inside; if (!inside) print "@@end"; next }
       inside { if (sub(/\\$/, "")) { pending = pending $0; next } print pending $0; pending = "" }' "$readme"
}

failed=0
count=0
while IFS= read -r line; do
  case "$line" in
    build/bin/*) ;;
    *) continue ;;
  esac
  count=$((count + 1))
  if ! (cd "$work" && eval "$line") >"$work/out.txt" 2>&1; then
    echo "FAILED: $line"
    sed 's/^/    /' "$work/out.txt" | head -n 20
    failed=1
  fi
done < <(blocks)
echo "$count README commands run"
[ "$count" -gt 0 ] || { echo "no commands found in $readme"; exit 1; }

# The session example: the block after "Example (`samples/session.script`" and
# the block after "prints".
script=$(awk '/^Example \(`samples\/session.script`/ { want = 1; next }
              want && /^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
expected=$(awk '/^prints$/ { want = 1; next }
                want && /^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
if [ -n "$script" ]; then
  actual=$(cd "$work" && printf '%s\n' "$script" |
    build/bin/efihost build/images/Tallyman.efi --pcd samples/platform.json \
      --variables samples/variables.json --script - |
    awk '/^== session/ { inside = 1; next } /^== / { inside = 0 } inside')
  if [ "$actual" != "$expected" ]; then
    echo "FAILED: the session example prints something else:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
    failed=1
  fi
fi
exit "$failed"
