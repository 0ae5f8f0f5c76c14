#!/usr/bin/env bash
# Builds kelmacc as a store's integrator gets it and uses it from outside the
# tree:
#   1. configures and builds the source tree in WORK/build with the settings
#      file in WORK/settings (the library's path is fixed at build time, and a
#      test must not touch the system's) at version 1.2.3 (KELMACC_VERSION,
#      not the default, so that whatever ignores it shows), and installs it
#      into a fresh temporary prefix; deb_package_version_test then makes the
#      Debian packages of that build;
#   2. checks the installed tree: the library with its version and soname,
#      the version the library, the CMake package and pkg-config report,
#      exactly the public headers, each of which compiles on its own against
#      the prefix alone, the programs, the SQL scripts, the SQLite extension;
#   3. builds the example till of examples/host out of tree, once through
#      find_package(kelmacc) and once through pkg-config, and runs its tests
#      (a scripted user in the library's windows on the headless toolkit, on
#      the demo store);
#   4. runs the installed host simulator on the installed demo script.
# Prints one line per check and "N passed, F failed"; exits 1 on a failure.
#   install_test.sh SOURCE-DIR WORK-DIR
set -uo pipefail
source_dir=$1
work=$2
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
# check NAME COMMAND...: runs the command, its output shown on failure.
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then pass "$name"; else fail "$name"; echo "$output"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

prefix=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$prefix" "$scratch"' EXIT
mkdir -p "$work/settings"
settings="$work/settings/kelm7Temp.ini"
version=1.2.3

# 1. Build and install.
if cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMACC_WERROR=ON -DKELMACC_BUILD_TESTS=OFF -DKELMACC_SETTINGS_PATH="$settings" \
  -DKELMACC_VERSION="$version" \
  >"$scratch/configure.log" 2>&1 &&
  cmake --build "$work/build" -j "$jobs" >"$scratch/build.log" 2>&1 &&
  cmake --install "$work/build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  pass "build and install into a temporary prefix"
else
  fail "build and install into a temporary prefix"
  cat "$scratch"/*.log
  finish
fi

# 2. The installed tree.
expected_files=(
  bin/kelmacc-host bin/kelmacc-printer-test
  "lib/libkelmacc.so.$version" lib/libkelmacc.so.1 lib/libkelmacc.so
  lib/kelmacc/kelmacc_tsql.so
  lib/cmake/kelmacc/kelmaccConfig.cmake lib/cmake/kelmacc/kelmaccConfigVersion.cmake
  lib/cmake/kelmacc/kelmaccTargets.cmake lib/pkgconfig/kelmacc.pc
  share/kelmacc/sql/store_schema.sql share/kelmacc/sql/demo_store.sql
  share/kelmacc/sql/lookup_indexes.sql
  share/kelmacc/demo.script
)
missing=()
for f in "${expected_files[@]}"; do [ -e "$prefix/$f" ] || missing+=("$f"); done
if [ ${#missing[@]} -eq 0 ]; then pass "installed files"; else fail "installed files: missing ${missing[*]}"; fi

soname=$(readelf -d "$prefix/lib/libkelmacc.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" = libkelmacc.so.1 ] &&
  [ "$(readlink "$prefix/lib/libkelmacc.so.1")" = "libkelmacc.so.$version" ] &&
  [ "$(readlink "$prefix/lib/libkelmacc.so")" = libkelmacc.so.1 ]; then
  pass "library version $version, soname libkelmacc.so.1"
else
  fail "library version and soname: soname '$soname', links $(ls -l "$prefix"/lib/libkelmacc.so*)"
fi

# The library exports its public interface and nothing else: the symbols of
# the Debian symbols file, every one a name of the kelmacc
# namespace (or its type information), none of an internal namespace.
exported=$(nm -D --defined-only --with-symbol-versions "$prefix/lib/libkelmacc.so.1" |
  awk '{print $3}' | sed -e 's/@@/@/' -e 's/^KELMACC_1\.0$/&@KELMACC_1.0/' | LC_ALL=C sort)
# Symbols tagged (optional) are those an unoptimised build emits as well
# (the virtual tables of interfaces, inline constants).
symbols_file="$source_dir/cmake/debian/libkelmacc1.symbols"
listed=$(sed -n 's/^ \([^ (]*\) .*/\1/p' "$symbols_file" | LC_ALL=C sort)
optional=$(sed -n 's/^ (optional)\([^ ]*\) .*/\1/p' "$symbols_file" | LC_ALL=C sort)
unlisted=$(LC_ALL=C comm -23 <(echo "$exported") <(printf '%s\n' $listed $optional | LC_ALL=C sort))
missing=$(LC_ALL=C comm -13 <(echo "$exported") <(echo "$listed"))
strays=$(nm -DC --defined-only "$prefix/lib/libkelmacc.so.1" | cut -d' ' -f3- |
  grep -Ev '^(kelmacc::|typeinfo for kelmacc::|typeinfo name for kelmacc::|vtable for kelmacc::|KELMACC_1\.0$)' ;
  nm -DC --defined-only "$prefix/lib/libkelmacc.so.1" | grep -E 'internal::|posix::|win32::|DeductionState|ValidationWindow|Qt' )
if [ -n "$exported" ] && [ -z "$unlisted$missing" ] && [ -z "$strays" ]; then
  pass "nm -D: the library exports exactly its public interface ($(wc -l <<<"$exported") symbols)"
else
  fail "nm -D: the library exports other symbols than cmake/debian/libkelmacc1.symbols lists:"
  echo "exported, not listed: $unlisted"
  echo "listed, not exported: $missing"
  echo "not of the public interface: $strays"
fi

# Exactly the headers a host needs, and each one compiles on its own from the
# prefix: nothing they include is left out.
public_headers="kelmacc/base/api.h
kelmacc/base/error.h
kelmacc/base/money.h
kelmacc/base/version.h
kelmacc/db/connection.h
kelmacc/db/odbc/odbc_connection.h
kelmacc/db/sqlite/sqlite_connection.h
kelmacc/service/class1.h
kelmacc/settings/host_settings.h
kelmacc/ui/form.h
kelmacc/ui/form_state.h
kelmacc/ui/headless/headless_toolkit.h"
installed_headers=$(cd "$prefix/include" && find kelmacc -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed_headers" = "$public_headers" ]; then
  pass "public headers under include/kelmacc"
else
  fail "public headers under include/kelmacc:"
  diff <(echo "$public_headers") <(echo "$installed_headers")
fi
bad_headers=()
for header in $installed_headers; do
  if ! echo "#include <$header>" | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
    -I"$prefix/include" -x c++ - >"$scratch/header.log" 2>&1; then
    bad_headers+=("$header")
    cat "$scratch/header.log"
  fi
done
if [ ${#bad_headers[@]} -eq 0 ]; then pass "each header compiles alone"; else fail "headers that do not compile alone: ${bad_headers[*]}"; fi

# The version: what the installed library reports to a program linked
# against it, and what the CMake package answers to find_package.
cat >"$scratch/version.cpp" <<'CPP'
#include <kelmacc/base/version.h>

#include <cstdio>

int main() { std::puts(kelmacc::LibraryVersion().c_str()); }
CPP
if c++ -std=c++20 -Wall -Wextra -Werror -I"$prefix/include" "$scratch/version.cpp" \
  -L"$prefix/lib" -lkelmacc -Wl,-rpath,"$prefix/lib" -o "$scratch/version" \
  >"$scratch/version.log" 2>&1 &&
  [ "$("$scratch/version")" = "$version" ]; then
  pass "kelmacc::LibraryVersion() of the installed library is $version"
else
  fail "kelmacc::LibraryVersion() of the installed library: $("$scratch/version" 2>&1)"
  cat "$scratch/version.log"
fi
mkdir -p "$scratch/find-version"
cat >"$scratch/find-version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(find_version NONE)
find_package(kelmacc ${WANTED} EXACT CONFIG REQUIRED)
message(STATUS "kelmacc_VERSION=${kelmacc_VERSION}")
CMAKE
output=$(cmake -S "$scratch/find-version" -B "$scratch/find-version/build" \
  -DWANTED="$version" -DCMAKE_PREFIX_PATH="$prefix" 2>&1)
if grep -qx -- "-- kelmacc_VERSION=$version" <<<"$output"; then
  pass "find_package(kelmacc $version EXACT) finds the installed package"
else
  fail "find_package(kelmacc $version EXACT)"
  echo "$output"
fi

# The SQLite extension loads and gives month() and year().
check "kelmacc_tsql extension loads into sqlite3" bash -c \
  "[ \"\$(sqlite3 :memory: '.load $prefix/lib/kelmacc/kelmacc_tsql' \"select month('2014-03-15 10:30:00') || '/' || year('2014-03-15')\")\" = 3/2014 ]"

# 3. The example till, built against the installed package.
run_till_tests() {
  local program=$1 output
  output=$("$program" 2>&1)
  local rc=$?
  echo "$output"
  [ $rc -eq 0 ] && grep -q '^5 passed, 0 failed$' <<<"$output"
}
if cmake -S "$source_dir/examples/host" -B "$scratch/till-cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  >"$scratch/till-cmake.log" 2>&1 &&
  cmake --build "$scratch/till-cmake" >>"$scratch/till-cmake.log" 2>&1; then
  pass "example till builds through find_package(kelmacc)"
  check "example till's tests pass (find_package build)" \
    run_till_tests "$scratch/till-cmake/kelmacc-example-till-test"
  # The till program itself on the demo store: a business date that is not a
  # date ends the call with error 13 before any window opens.
  sqlite3 "$scratch/demo.db" <"$prefix/share/kelmacc/sql/store_schema.sql" &&
    sqlite3 "$scratch/demo.db" <"$prefix/share/kelmacc/sql/demo_store.sql"
  output=$("$scratch/till-cmake/kelmacc-example-till" --sqlite "$scratch/demo.db" \
    2014-13-45 12.50 2>&1)
  if [ $? -eq 1 ] && [ "$output" = "error 13: Type mismatch" ]; then
    pass "example till program runs on the demo store and reports error 13"
  else
    fail "example till program: $output"
  fi
else
  fail "example till builds through find_package(kelmacc)"
  cat "$scratch/till-cmake.log"
fi

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pc_settings=$(pkg-config --variable=settings_path kelmacc)
pc_libdir=$(pkg-config --variable=libdir kelmacc)
pc_datadir=$(pkg-config --variable=datadir kelmacc)
if [ "$(pkg-config --modversion kelmacc)" = "$version" ] && [ "$pc_settings" = "$settings" ] &&
  [ -f "$pc_datadir/sql/store_schema.sql" ] && [ -f "$(pkg-config --variable=tsql_extension kelmacc)" ]; then
  pass "pkg-config: version, settings path, data and extension"
else
  fail "pkg-config: version $(pkg-config --modversion kelmacc), settings $pc_settings, data $pc_datadir"
fi
mkdir -p "$scratch/till-pc"
# shellcheck disable=SC2046
if c++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags kelmacc) \
  -DTILL_SETTINGS_PATH="\"$pc_settings\"" -DTILL_SQL_DIR="\"$pc_datadir/sql\"" \
  "$source_dir/examples/host/till.cpp" "$source_dir/examples/host/till_settings.cpp" \
  "$source_dir/examples/host/till_test.cpp" \
  $(pkg-config --libs kelmacc) -Wl,-rpath,"$pc_libdir" \
  -o "$scratch/till-pc/kelmacc-example-till-test" >"$scratch/till-pc.log" 2>&1; then
  pass "example till builds through pkg-config"
  check "example till's tests pass (pkg-config build)" \
    run_till_tests "$scratch/till-pc/kelmacc-example-till-test"
else
  fail "example till builds through pkg-config"
  cat "$scratch/till-pc.log"
fi

# 4. The installed host simulator on the installed demo script: Alice Tan's
# card, 25 on the amount keypad, Save.
output=$(XDG_CACHE_HOME="$scratch/cache" "$prefix/bin/kelmacc-host" --bus-date 2014-03-15 \
  --script "$prefix/share/kelmacc/demo.script" 2>&1)
if grep -q '^result: 25$' <<<"$output" && grep -q '^StaffReturnCode: S001 (written by this deduction)$' <<<"$output"; then
  pass "installed kelmacc-host runs the installed demo script"
else
  fail "installed kelmacc-host runs the installed demo script"
  echo "$output"
fi

# The README's "How a host uses it" is the example's code: each C++ block of
# the section stands word for word in one of the example's files.
awk -v out="$scratch/readme-block-" '/^## How a host uses it/ {in_section = 1; next}
  in_section && /^## / {exit}
  in_section && /^```cpp$/ {in_code = 1; blocks++; next}
  in_code && /^```$/ {in_code = 0; next}
  in_code {print > (out blocks)}' "$source_dir/README.md"
blocks=0
unmatched=()
for block in "$scratch"/readme-block-*; do
  [ -e "$block" ] || continue
  blocks=$((blocks + 1))
  code=$(cat "$block")
  found=0
  for example in "$source_dir"/examples/host/*.cpp; do
    [[ "$(cat "$example")" == *"$code"* ]] && found=1
  done
  [ $found -eq 1 ] || unmatched+=("$(head -n 1 "$block")")
done
if [ $blocks -gt 0 ] && [ ${#unmatched[@]} -eq 0 ]; then
  pass "README's \"How a host uses it\" is the code of examples/host ($blocks blocks)"
else
  fail "README's \"How a host uses it\": blocks not in examples/host: ${unmatched[*]:-none found}"
fi

finish
