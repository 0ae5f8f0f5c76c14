#!/usr/bin/env bash
# The fuzzers of fuzz/ (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, built with clang in build/fuzz).
#
#   scripts/fuzz.sh SECONDS   fuzzes each fuzzer for SECONDS, starting from its
#                             seed corpus (fuzz/corpus/NAME; the ini fuzzer's
#                             is made from the settings file's golden corpus,
#                             tests/data/ini, into build/fuzz/seeds/NAME) and
#                             its regression inputs (fuzz/regressions/NAME). New
#                             inputs go to build/fuzz/corpus/NAME, inputs that
#                             fail a check or crash to build/fuzz/findings/NAME.
#   scripts/fuzz.sh --replay  runs each fuzzer once over its seed corpus and
#                             its regression inputs (a stage of the test
#                             command), and prints "N passed, F failed".
set -uo pipefail
cd "$(dirname "$0")/.."

fuzzers=(ini_fuzzer business_date_fuzzer money_fuzzer host_script_fuzzer
  tsql_date_fuzzer)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ $# -ne 1 ] || { [ "$1" != --replay ] && ! [[ "$1" =~ ^[0-9]+$ ]]; }; then
  echo "usage: scripts/fuzz.sh SECONDS | --replay" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMACC_WERROR=ON -DKELMACC_SANITIZE=ON \
  -DKELMACC_FUZZ=ON -DKELMACC_WITH_QT=OFF -DKELMACC_WITH_ODBC=OFF \
  -DKELMACC_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build build/fuzz -j "$jobs" --target "${fuzzers[@]}" ini_seeds || exit 1
build/fuzz/fuzz/ini_seeds tests/data/ini build/fuzz/seeds/ini_fuzzer || exit 1

passed=0
failed=0
for name in "${fuzzers[@]}"; do
  binary=build/fuzz/fuzz/$name
  shopt -s nullglob
  inputs=(fuzz/corpus/"$name"/* build/fuzz/seeds/"$name"/*
    fuzz/regressions/"$name"/*)
  shopt -u nullglob
  if [ "$1" = --replay ]; then
    count=${#inputs[@]}
    if [ "$count" -gt 0 ] && "$binary" "${inputs[@]}" >"build/fuzz/$name.log" 2>&1; then
      echo "$name: $count inputs, all checks held"
      passed=$((passed + 1))
    else
      echo "$name: FAILED on its inputs ($count):"
      tail -n 30 "build/fuzz/$name.log"
      failed=$((failed + 1))
    fi
  else
    mkdir -p "build/fuzz/corpus/$name" "build/fuzz/findings/$name"
    dirs=("build/fuzz/corpus/$name")
    for dir in "fuzz/corpus/$name" "build/fuzz/seeds/$name"; do
      [ -d "$dir" ] && dirs+=("$dir")
    done
    [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
    echo "=== $name for $1 s"
    if "$binary" -max_total_time="$1" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$name/" "${dirs[@]}" \
      >"build/fuzz/$name.log" 2>&1; then
      echo "$name: no finding ($(grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}') runs)"
      passed=$((passed + 1))
    else
      echo "$name: FINDING, see build/fuzz/findings/$name/ and build/fuzz/$name.log:"
      grep -E 'check failed|ERROR|SUMMARY' "build/fuzz/$name.log" | head -n 5
      failed=$((failed + 1))
    fi
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
