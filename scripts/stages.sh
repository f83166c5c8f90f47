# Stage banners for scripts/test.sh and .ci/run (sourced).
#   stage TITLE COMMAND...   runs a stage the rest depends on: a failure ends the run
#   check TITLE COMMAND...   runs a stage whose failure is reported at the end
#   finish                   the table of stages and times; the run's status
#   ci_ctest BUILD ARGS...   ctest with its output in BUILD/ci-tests.log; shows
#                            the summary, and each failed test's output
ci_start=$SECONDS
ci_failed=0
ci_rows=()

ci_elapsed() {
  local seconds=$1
  if [ "$seconds" -ge 60 ]; then
    printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
  else
    printf '%ds' "$seconds"
  fi
}

# ci_run TITLE COMMAND...: the banner, the command, its time; its status.
ci_run() {
  local title=$1 start=$SECONDS status=0
  shift
  printf '\n==== %s  (at %s)\n' "$title" "$(ci_elapsed $((SECONDS - ci_start)))"
  "$@" || status=$?
  local took
  took=$(ci_elapsed $((SECONDS - start)))
  if [ "$status" -eq 0 ]; then
    printf '==== %s: passed in %s\n' "$title" "$took"
    ci_rows+=("$(printf '  %-24s passed  %8s' "$title" "$took")")
  else
    printf '==== %s: FAILED (status %d) after %s\n' "$title" "$status" "$took"
    ci_rows+=("$(printf '  %-24s FAILED  %8s' "$title" "$took")")
  fi
  return "$status"
}

stage() {
  if ! ci_run "$@"; then
    ci_failed=1
    finish
  fi
}

check() {
  ci_run "$@" || ci_failed=1
}

finish() {
  printf '\n==== stages (%s in all)\n' "$(ci_elapsed $((SECONDS - ci_start)))"
  printf '%s\n' "${ci_rows[@]}"
  exit "$ci_failed"
}

ci_ctest() {
  local build=$1 log=$1/ci-tests.log
  shift
  if ctest --test-dir "$build" "$@" >"$log" 2>&1; then
    grep -E 'tests passed' "$log"
    return 0
  fi
  # The failed tests once more, with their output.
  sed -n '/tests passed/,$p' "$log" | grep -v '^$'
  ctest --test-dir "$build" --rerun-failed --output-on-failure 2>&1 | tail -n 200
  echo "the whole test output in $log"
  return 1
}
