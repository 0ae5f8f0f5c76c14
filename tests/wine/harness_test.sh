#!/usr/bin/env bash
# The Wine harness's `run` against the exit fault of Wine's loader: only a run
# that ends with status 127 and the ld.so line is run once more (and says so);
# every other failure is reported at once, with the program's own status.
#
#   harness_test.sh WINE_TEST_WRAPPER exit_fault_program.exe
set -uo pipefail
wine_test=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

# expect MODE STATUS RUNS RETRIED(yes/no)
expect() {
  local mode=$1 want_status=$2 want_runs=$3 want_retry=$4
  local count=$work/$mode.count out=$work/$mode.out status runs
  rm -f "$count"
  "$wine_test" run "$program" "$(winepath_of "$count")" "$mode" >"$out" 2>&1
  status=$?
  runs=$(grep -c . "$count" 2>/dev/null || echo 0)
  local retried=no
  grep -q "running .* once more" "$out" && retried=yes
  if [ "$status" = "$want_status" ] && [ "$runs" = "$want_runs" ] &&
    [ "$retried" = "$want_retry" ]; then
    echo "ok: $mode -> status $status, $runs run(s), retried: $retried"
    passes=$((passes + 1))
  else
    echo "FAILED: $mode -> status $status (want $want_status), $runs run(s)" \
      "(want $want_runs), retried: $retried (want $want_retry); output:"
    sed 's/^/  | /' "$out"
    failures=$((failures + 1))
  fi
  # The program's stderr stays visible in the test's output.
  if [ "$mode" != plain-127 ] && ! grep -qF "Inconsistency detected by ld.so" "$out"; then
    echo "FAILED: $mode -> the program's stderr did not reach the output"
    failures=$((failures + 1))
  fi
}

# Wine maps the Unix root to drive Z:.
winepath_of() { echo "Z:${1//\//\\}"; }

expect fault-once 0 2 yes
expect fault-always 127 2 yes
expect plain-127 127 1 no
expect line-then-1 1 1 no

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
