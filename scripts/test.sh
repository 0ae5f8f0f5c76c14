#!/usr/bin/env bash
# The test command: checks the formatting, builds everything twice (plain, and
# with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in
# both builds, installs the plain build and makes its Debian package, then
# builds the variants without ODBC and without Qt, then the 64-bit and 32-bit
# Windows builds, whose tests run under Wine. Each step is a stage: it prints a
# result line, and the output ends with a summary of every stage. The exit
# code is non-zero when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

# ---------------------------------------------------------------------------
# Stages. `stage NAME COMMAND [ARG...]` runs the command (a program or a shell
# function), shows its output, prints "--- NAME: PASS|FAIL" and records the
# result for the summary. The count shown in the summary comes from the
# command's output: CTest's "N% tests passed, F tests failed out of T", or a
# line "N passed, F failed" (print one from any stage that counts checks). A
# failed stage does not stop the later ones. Errexit is off inside a stage's
# command (it runs as an if's condition): chain the steps of a function with
# && or check them.
stage_names=()
stage_results=()
stage_times=()
stage_counts=()
stage_log_dir=$(mktemp -d)
trap 'rm -rf "$stage_log_dir"' EXIT

stage() {
  local name=$1
  shift
  local log="$stage_log_dir/${#stage_names[@]}.log"
  local start=$SECONDS result count
  echo
  echo "=== $name"
  if "$@" 2>&1 | tee "$log"; then result=PASS; else result=FAIL; fi
  count=$(sed -n -E \
    -e 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2 tests, \1 failed/p' \
    -e 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 passed, \2 failed/p' \
    "$log" | tail -n 1)
  stage_names+=("$name")
  stage_results+=("$result")
  stage_times+=("$((SECONDS - start))s")
  stage_counts+=("$count")
  echo "--- $name: $result${count:+ ($count)}"
}

print_summary() {
  local failed=0 i width=5
  for i in "${!stage_names[@]}"; do
    [ "${#stage_names[$i]}" -gt "$width" ] && width=${#stage_names[$i]}
  done
  echo
  echo "=================================== summary ==================================="
  printf '%-*s %-6s %7s  %s\n' "$width" "stage" "result" "time" "count"
  for i in "${!stage_names[@]}"; do
    printf '%-*s %-6s %7s  %s\n' "$width" "${stage_names[$i]}" \
      "${stage_results[$i]}" "${stage_times[$i]}" "${stage_counts[$i]}"
    [ "${stage_results[$i]}" = PASS ] || failed=$((failed + 1))
  done
  echo "==============================================================================="
  if [ "$failed" -eq 0 ]; then
    echo "all ${#stage_names[@]} stages passed"
  else
    echo "$failed of ${#stage_names[@]} stages FAILED"
  fi
  return "$failed"
}

# ---------------------------------------------------------------------------
check_format() {
  local sources
  sources=$(find . -path ./build -prune -o -path ./.git -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print)
  # shellcheck disable=SC2086
  if ! clang-format --dry-run -Werror $sources; then
    echo "Sources are not formatted: run clang-format -i on the files above."
    return 1
  fi
}

# configure_and_build DIR [CMAKE-OPTION...] [-- TARGET...]
configure_and_build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" -G Ninja -DKELMACC_WERROR=ON "${options[@]}" &&
    cmake --build "$dir" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
}

run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

stage "format" check_format
stage "build asan (ASan+UBSan, Debug)" configure_and_build build/asan \
  -DCMAKE_BUILD_TYPE=Debug -DKELMACC_SANITIZE=ON
# The release build also builds the benchmarks (scripts/bench.sh runs them).
stage "build release (with benchmarks)" configure_and_build build/release \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMACC_WITH_BENCH=ON
stage "tests asan" run_ctest build/asan
stage "tests release" run_ctest build/release -LE install
# The installed package as an integrator uses it (a second build installed
# into a temporary prefix, the example till built out of tree through
# find_package and pkg-config and run), and the Debian package (dpkg-deb).
stage "install and Debian package (release)" run_ctest build/release -L install
# The variants a store without ODBC, or a host without Qt, builds: everything
# they hold builds, and the host simulator's tests run on them.
stage "build without ODBC" configure_and_build build/no-odbc \
  -DCMAKE_BUILD_TYPE=Debug -DKELMACC_WITH_ODBC=OFF
stage "tests without ODBC (host simulator)" run_ctest build/no-odbc -R '^HostTest\.'
stage "build without Qt" configure_and_build build/no-qt \
  -DCMAKE_BUILD_TYPE=Debug -DKELMACC_WITH_QT=OFF
stage "tests without Qt (host simulator)" run_ctest build/no-qt -R '^HostTest\.'
# The Windows builds (mingw-w64, no Qt, no SQLite library): their tests run
# under Wine through CTest (cmake/wine_tests.cmake), every Wine call with a
# time limit, so a stalled Wine fails its test instead of hanging the run.
# They also build the Win32 window's benchmark (scripts/bench.sh --win32).
stage "build win64 (mingw-w64 x86_64)" configure_and_build build/win64 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMACC_WITH_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
# Every test under Wine runs once: a test that fails once is a fault to find.
# The window tests wait for what Wine does asynchronously (activation, focus,
# painting) as conditions, never for a time. The one retry is the harness's,
# of Wine's loader abort after a program has ended (cmake/wine/wine-harness.sh).
stage "tests win64 (Wine)" run_ctest build/win64 --timeout 600
stage "build win32 (mingw-w64 i686)" configure_and_build build/win32 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMACC_WITH_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
stage "tests win32 (Wine)" run_ctest build/win32 --timeout 600
# Both kelmacclib.dll registered at once in one 64-bit prefix, then one
# unregistered while the other stays whole.
stage "COM registration side by side (Wine)" com/tests/registration_test.sh 64 \
  "$PWD/build/win64/com/tests/wineprefix-side-by-side" \
  "$PWD/build/win64/com/kelmacclib.dll" "$PWD/build/win32/com/kelmacclib.dll"
# The x64 MSI holds the 32-bit DLL as well: the 64-bit build makes it, and
# runs its tests (label msi), once the 32-bit build is there.
msi_x64() {
  configure_and_build build/win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake \
    -DKELMACC_WIN32_BUILD_DIR="$PWD/build/win32" &&
    run_ctest build/win64 --timeout 600 -L msi
}
stage "MSI x64 (Wine)" msi_x64
# A Windows build at another version than the default (the install stage
# builds the Linux tree and its Debian packages at 1.2.3): the DLL's version
# resource and the MSI (installed, listed, installed again) say 1.2.3. Only
# what those two tests need is built.
version_win32() {
  configure_and_build build/win32-version -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake \
    -DKELMACC_VERSION=1.2.3 -- kelmacc_msi kelmacc_msi_upgrade_test &&
    run_ctest build/win32-version --timeout 600 -R '^com_(version|msi_keys)_test$'
}
stage "version 1.2.3 (Windows DLL and MSI, Wine)" version_win32

# The fuzzers (clang, libFuzzer, ASan+UBSan) run once over their seed corpora
# and regression inputs, so that they build and their checks hold; fuzzing
# for a while is scripts/fuzz.sh SECONDS.
stage "fuzzers (seed corpora, regressions)" scripts/fuzz.sh --replay
# The thread suites under ThreadSanitizer: only their targets are built.
tsan_build() {
  configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELMACC_SANITIZE_THREAD=ON -DKELMACC_WITH_QT=OFF -DKELMACC_WITH_ODBC=OFF \
    -- deduction_threads_test class1_test &&
    TSAN_OPTIONS="halt_on_error=1" run_ctest build/tsan \
      -R '^(DeductionThreads|Class1Test)\.'
}
stage "thread tests under TSan" tsan_build

print_summary || exit 1
