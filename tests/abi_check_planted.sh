#!/usr/bin/env bash
# The ABI check's own test: plants incompatible changes into copies of the
# 1.0 description and runs the check (abi_check.sh) with each copy as the
# library to check. Passes only when the check refuses every one, saying so.
#   abi_check_planted.sh ABI_CHECK DESCRIPTION.xz WORK-DIR
set -uo pipefail
check=$1 description=$2 work=$3
mkdir -p "$work"
xz -dc "$description" >"$work/release.abi" || exit 1

# name|sed expression that plants the change
cases=(
  "Class1 of another size|s/\(<class-decl name='Class1' size-in-bits='\)64'/\1128'/"
  "Class1::GetVersion gone|s/_ZNK7kelmacc6Class110GetVersionB5cxx11Ev/_ZNK7kelmacc6Class111GetVersionXB5cxx11Ev/g"
)
failed=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  expression=${entry#*|}
  planted="$work/planted.abi"
  sed "$expression" "$work/release.abi" >"$planted"
  if cmp -s "$planted" "$work/release.abi"; then
    echo "not planted: $name (the description has no such text)"
    failed=$((failed + 1))
    continue
  fi
  refused=0
  output=$("$check" "$planted" "$description" "$work/check" 2>&1) || refused=1
  if [ $refused -eq 1 ] && grep -q "^FAILED: an incompatible change" <<<"$output"; then
    echo "refused: $name"
  else
    echo "not refused: $name"
    echo "$output"
    failed=$((failed + 1))
  fi
done
echo "$((${#cases[@]} - failed)) passed, $failed failed"
[ $failed -eq 0 ]
