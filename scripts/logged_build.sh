#!/usr/bin/env bash
# Builds a tree as scripts/build.sh does, with the build's whole output in a
# log and only its progress shown: on one line on a terminal, every tenth of
# the way otherwise. A failed build shows its errors; a build that warns
# shows its warnings.
# Usage: scripts/logged_build.sh BUILD LOG [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1; }
build=$1
log=$2
shift 2
mkdir -p "$build" "$(dirname "$log")"

progress() {
  awk -v tty="$1" '
    /^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2, length($1) - 2), n, "/")
      if (tty) { printf "\r  built %d of %d steps", n[1], n[2]; fflush() }
      else if (n[1] * 10 >= (shown + 1) * n[2]) { shown = int(n[1] * 10 / n[2]); printf "  built %d of %d steps\n", n[1], n[2]; fflush() }
    }
    END { if (tty) printf "\n" }'
}
tty=0
[ -t 1 ] && tty=1
if ! "$root/scripts/build.sh" "$build" "$@" 2>&1 | tee "$log" | progress "$tty"; then
  echo >&2
  grep -E -B2 -A12 'error|FAILED' "$log" | head -n 60 >&2 || tail -n 30 "$log" >&2
  echo "the build failed (errors above, the whole output in $log)" >&2
  exit 1
fi
warnings=$(grep -c 'warning:' "$log" || true)
if [ "$warnings" -gt 0 ]; then
  echo "  $warnings warning(s) in the build (the whole output in $log):"
  grep 'warning:' "$log" | sort -u | head -n 20 | sed 's/^/    /'
fi
