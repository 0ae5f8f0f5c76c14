#!/usr/bin/env bash
# Runs the benchmarks against their floors, measured in the same run: the
# "Validation" window (Qt's offscreen platform unless QT_QPA_PLATFORM says
# otherwise), the member lookup (SQLite and ODBC, on generated stores of
# 10,000, 100,000 and 1,000,000 bill lines) and memory over 10,000 deductions.
#
#   scripts/bench.sh [--cpus=LIST] [OPTION...]
#   scripts/bench.sh [--cpus=LIST] --curve [OPTION...]
#   scripts/bench.sh [--cpus=LIST] --win32 [--rounds=N] [--seed=N]
#   scripts/bench.sh [--cpus=LIST] --tills [--runs=N] [OPTION...]
#
# Every program runs pinned to the CPUs of --cpus (taskset; by default the
# machine's last two). OPTIONs go to kelmacc-bench-lookup (--rounds=N,
# --shape=uniform, --sizes=..., --only=sqlite/1M, ...); --rounds also to the
# window benchmark.
#
# --curve: the cost of a lookup by store size (10k, 100k, 1M and 4M bill
# lines) without and with sql/lookup_indexes.sql, on SQLite and on a private
# PostgreSQL server (tests/postgres_server.sh, in build/bench/pg) loaded
# from the same stores.
#
# --win32: the Win32 "Validation" window from CoCreateInstance to shown and
# painted, against a hand-made Win32 window, under Wine in both bitnesses:
# build/bench-win64 and build/bench-win32 (kelmacclib.dll and
# kelmacc-bench-win32-window.exe), each run in a fresh Wine prefix of its own
# with a virtual desktop on an Xvfb display (cmake/wine/wine-harness.sh),
# kelmacclib.dll registered there with regsvr32; Wine, its server and Xvfb
# pinned with the program.
#
# --tills: many tills on one store (kelmacc-bench-many-tills): 20 till
# processes doing lookups and Saves while 5 writers insert bills, on one
# SQLite file and on one private PostgreSQL server through ODBC
# (tests/postgres_server.sh, in build/bench/pg-tills), --runs times each (3);
# OPTIONs go to the benchmark (--seconds=N, --tills=N, --writers=N,
# --members=N, --seed=N). Not pinned unless --cpus is given: 25 processes.
#
# Not part of the test command, which only builds the benchmarks. Stores are
# kept in build/bench/stores.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

last=$(($(nproc) - 1))
cpus="$((last > 0 ? last - 1 : 0)),$last"
curve=0
win32=0
tills=0
runs=3
pin_tills=0
options=()
window_options=()
win32_options=()
for arg in "$@"; do
  case "$arg" in
    --cpus=*) cpus=${arg#--cpus=}; pin_tills=1 ;;
    --curve) curve=1 ;;
    --tills) tills=1 ;;
    --runs=*) runs=${arg#--runs=} ;;
    --win32) win32=1 ;;
    --rounds=*) options+=("$arg"); window_options+=("$arg")
      win32_options+=("$arg") ;;
    *) options+=("$arg"); win32_options+=("$arg") ;;
  esac
done

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
pinned=(taskset -c "$cpus")

if [ "$win32" -eq 1 ]; then
  failed=0
  for bits in 64 32; do
    case $bits in
      64) toolchain=cmake/toolchains/mingw-x86_64.cmake ;;
      32) toolchain=cmake/toolchains/mingw-i686.cmake ;;
    esac
    dir=build/bench-win$bits
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELMACC_WITH_BENCH=ON \
      -DKELMACC_BUILD_TESTS=OFF -DKELMACC_WITH_MSI=OFF >/dev/null &&
      cmake --build "$dir" -j "$jobs" --target kelmacclib \
        kelmacc-bench-win32-window || exit 1
    harness=(env KELMACC_WINE_STATE="$PWD/$dir/wine" "KELMACC_WINE_BITS=$bits"
      KELMACC_WINE_TIMEOUT=1800 cmake/wine/wine-harness.sh)
    echo
    echo "=== kelmacc-bench-win32-window ($bits-bit, Wine $(wine --version 2>/dev/null); pinned to CPUs $cpus)"
    "${pinned[@]}" "${harness[@]}" setup >/dev/null &&
      "${pinned[@]}" "${harness[@]}" run regsvr32 /s "$PWD/$dir/com/kelmacclib.dll" &&
      "${pinned[@]}" "${harness[@]}" run "$dir/bench/kelmacc-bench-win32-window.exe" \
        "${win32_options[@]}" ||
      failed=$((failed + 1))
    "${harness[@]}" cleanup >/dev/null
  done
  echo
  if [ "$failed" -eq 0 ]; then
    echo "benchmarks: the Win32 window met its goal in both bitnesses"
  else
    echo "benchmarks: $failed of 2 bitnesses failed or missed the goal"
  fi
  exit "$failed"
fi

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMACC_WITH_BENCH=ON -DKELMACC_BUILD_TESTS=OFF >/dev/null &&
  cmake --build "$dir" -j "$jobs" --target kelmacc-bench-window \
    kelmacc-bench-lookup kelmacc-bench-memory kelmacc-make-store kelmacc_tsql \
    kelmacc-bench-many-tills ||
  exit 1

if [ "$tills" -eq 1 ]; then
  pg="$PWD/$dir/pg-tills"
  port=54332
  tests/postgres_server.sh start "$pg" "$port" || exit 1
  trap 'tests/postgres_server.sh stop "$pg"' EXIT
  psql -q -X -v ON_ERROR_STOP=1 -h "$pg" -p "$port" -U kelmacc -d postgres \
    -c "create database many_tills" || exit 1
  on=()
  [ "$pin_tills" -eq 1 ] && on=("${pinned[@]}")
  echo "machine: $(nproc) CPUs,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); load $(cut -d' ' -f1-3 /proc/loadavg)"
  failed=0
  for run in $(seq "$runs"); do
    for store in sqlite postgres; do
      echo
      echo "=== kelmacc-bench-many-tills --store=$store (run $run of $runs)"
      "${on[@]}" "$dir/bench/kelmacc-bench-many-tills" --store="$store" \
        --dir="$dir/tills-$store" \
        "--postgres=Driver=PostgreSQL Unicode;Servername=$pg;Port=$port;Username=kelmacc" \
        "${options[@]}" || failed=$((failed + 1))
    done
  done
  exit "$failed"
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
stores="$dir/stores"
lookup="$dir/bench/kelmacc-bench-lookup"
echo "machine: $(nproc) CPUs,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2); pinned to CPUs $cpus"
echo "SQLite $(sqlite3 --version | cut -d' ' -f1), Qt platform $QT_QPA_PLATFORM"

if [ "$curve" -eq 1 ]; then
  pg="$PWD/$dir/pg"
  port=54331
  tests/postgres_server.sh start "$pg" "$port" || exit 1
  trap 'tests/postgres_server.sh stop "$pg"' EXIT
  psql=(psql -q -X -v ON_ERROR_STOP=1 -h "$pg" -p "$port" -U kelmacc)
  # Each store twice on the server, as the SQLite stores are: without and
  # with the lookup indexes (money as numeric(19,4), datetime as timestamp,
  # month() and year() as the library's texts call them).
  schema=$(sed -e 's/\bmoney\b/numeric(19,4)/g' -e 's/\bdatetime\b/timestamp/g' \
    sql/store_schema.sql)
  functions="create function month(timestamp) returns int language sql immutable
      as 'select extract(month from \$1)::int';
    create function year(timestamp) returns int language sql immutable
      as 'select extract(year from \$1)::int';"
  "$lookup" --curve --make-stores --store-dir="$stores" "${options[@]}" |
    grep '^store ' | while read -r _ lines path; do
      db="store_$(basename "$path" | cut -d- -f2)_$lines"
      echo "Loading $path into PostgreSQL ($db, ${db}_indexed)..."
      "${psql[@]}" -d postgres -c "create database $db" || exit 1
      "${psql[@]}" -d "$db" -c "$schema" -c "$functions" || exit 1
      for table in dral_mt_staff morx_mt_discount kelm_eod_bills \
        kelm_eod_generaldetails; do
        sqlite3 -csv "$path" "select * from $table" |
          "${psql[@]}" -d "$db" -c "\\copy $table from stdin csv" || exit 1
      done
      "${psql[@]}" -d "$db" -c "vacuum analyze" || exit 1
      "${psql[@]}" -d postgres -c "create database ${db}_indexed template $db" &&
        "${psql[@]}" -d "${db}_indexed" -f sql/lookup_indexes.sql \
          -c "vacuum analyze" || exit 1
    done || exit 1
  echo
  echo "=== kelmacc-bench-lookup --curve"
  "${pinned[@]}" "$lookup" --curve --store-dir="$stores" \
    "--postgres=Driver=PostgreSQL Unicode;Servername=$pg;Port=$port;Username=kelmacc" \
    "${options[@]}"
  exit $?
fi

failed=0
run() {
  echo
  echo "=== $*"
  "${pinned[@]}" "$@" || failed=$((failed + 1))
}
run "$dir/bench/kelmacc-bench-window" "${window_options[@]}"
run "$lookup" --store-dir="$stores" "${options[@]}"
run "$dir/bench/kelmacc-bench-memory" --store-dir="$stores"
echo
if [ "$failed" -eq 0 ]; then
  echo "benchmarks: all three ran and met their goals (ratios above)"
else
  echo "benchmarks: $failed of 3 failed or missed a goal (marked above)"
fi
exit "$failed"
