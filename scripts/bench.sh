#!/usr/bin/env bash
# Runs the benchmarks against their floors, measured in the same run: the
# "Validation" window (Qt's offscreen platform unless QT_QPA_PLATFORM says
# otherwise), the member lookup (SQLite and ODBC, on generated stores of
# 100,000 and 1,000,000 bill lines) and memory over 10,000 deductions.
# Arguments go to the two Google Benchmark programs, e.g.
#   scripts/bench.sh --benchmark_repetitions=20
#   scripts/bench.sh --benchmark_filter=sqlite
# Not part of the test command, which only builds the benchmarks.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMACC_WITH_BENCH=ON -DKELMACC_BUILD_TESTS=OFF >/dev/null &&
  cmake --build "$dir" -j "$jobs" --target kelmacc-bench-window \
    kelmacc-bench-lookup kelmacc-bench-memory kelmacc-make-store || exit 1

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
stores="$dir/stores"
echo "machine: $(nproc) CPUs,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
echo "Qt platform: $QT_QPA_PLATFORM"

failed=0
run() {
  echo
  echo "=== $*"
  "$@" || failed=$((failed + 1))
}
run "$dir/bench/kelmacc-bench-window" "$@"
run "$dir/bench/kelmacc-bench-lookup" --store-dir="$stores" "$@"
run "$dir/bench/kelmacc-bench-memory" --store-dir="$stores"
echo
if [ "$failed" -eq 0 ]; then
  echo "benchmarks: all three ran (ratios above; a ratio above its goal is marked)"
else
  echo "benchmarks: $failed of 3 failed"
fi
exit "$failed"
