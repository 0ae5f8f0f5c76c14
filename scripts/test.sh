#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
sources=$(find . -path ./build -prune -o -path ./.git -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -print)
if ! clang-format --dry-run -Werror $sources; then
  echo "Sources are not formatted: run clang-format -i on the files above." >&2
  exit 1
fi

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKELMACC_SANITIZE=ON -DKELMACC_WERROR=ON
cmake --build build/asan -j "$jobs"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMACC_WERROR=ON
cmake --build build/release -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
