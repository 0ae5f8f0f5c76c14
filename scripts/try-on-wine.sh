#!/usr/bin/env bash
# Tries kelmacclib.dll under Wine by hand, as a Windows till would use it:
#
#   scripts/try-on-wine.sh [32|64]
#
# Builds both Windows builds' COM parts (build/win32, build/win64: the DLL,
# the test double of ADO, the Linux Transact-SQL extension and the demo
# store), makes a fresh 64-bit Wine prefix in build/wine-try/prefix with
# Tahoma installed (a fresh prefix draws Tahoma with DejaVu Sans, which is
# wider and cuts captions), registers both kelmacclib.dll and, in place of
# Microsoft's ADO, the TEST DOUBLE of ADO of both bitnesses (it carries the
# stand-in ADO 2.5 type library the DLL's type library refers to; Wine's own
# ADO cannot open connections), then runs the VBScript till
# examples/windows/till.vbs on the demo store with the 32-bit cscript (a VB6
# till is 32-bit), or the 64-bit one with argument 64. The Validation window
# opens on $DISPLAY; the till prints what the cashier did when it closes.
# The demo store's cards on its business date 2014-03-15 are listed at the
# top of sql/demo_store.sql (1001 is Alice Tan, balance 70.00).
set -euo pipefail
cd "$(dirname "$0")/.."
bits=${1:-32}
case $bits in 32 | 64) ;; *)
  echo "usage: scripts/try-on-wine.sh [32|64]" >&2
  exit 2
  ;;
esac
if [ -z "${DISPLAY:-}" ]; then
  echo "try-on-wine.sh opens a window: run it on an X display (DISPLAY is not set)." >&2
  exit 2
fi
scripts/install-deps.sh

for build in win32:mingw-i686 win64:mingw-x86_64; do
  dir=build/${build%%:*}
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/${build##*:}.cmake" >/dev/null
  fi
  cmake --build "$dir" --target kelmacclib ado_double kelmacc_linux_store_parts
done

state=$PWD/build/wine-try
export WINEPREFIX=$state/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer at boot: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
winpath() { echo "Z:${1//\//\\}"; }

timeout -k 5 60 "$wineserver" -k 2>/dev/null || true
rm -rf "$state"
mkdir -p "$state"
trap 'timeout -k 5 60 "$wineserver" -k 2>/dev/null || true' EXIT
echo "Making the Wine prefix $WINEPREFIX"
timeout -k 5 240 "$wine" wineboot --init >"$state/prefix.log" 2>&1
timeout -k 5 240 "$wineserver" -w
# Only the regular face: fonts-wine's bold face draws at regular weight, and
# without it Wine makes bold Tahoma from the regular one.
cp /usr/share/wine/fonts/tahoma.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

register() {  # register REGSVR32 DLL
  echo "regsvr32 $2"
  timeout -k 5 60 "$wine" "$1" /s "$(winpath "$PWD/$2")"
}
register regsvr32 build/win64/com/test-double/ado_double.dll
register 'C:\windows\syswow64\regsvr32.exe' build/win32/com/test-double/ado_double.dll
register regsvr32 build/win64/com/kelmacclib.dll
register 'C:\windows\syswow64\regsvr32.exe' build/win32/com/kelmacclib.dll

# The till's store: a copy of the demo store; the SQLite ODBC driver and the
# Transact-SQL extension of the cscript's bitness (Linux ones: Wine's odbc32
# reaches the machine's unixODBC).
cp "build/win$bits/tests/linux/demo_store.db" "$state/demo_store.db"
connection="Driver={SQLite3};Database=$state/demo_store.db;LoadExt=$PWD/build/win$bits/tests/linux/kelmacc_tsql.so"
cscript=cscript
[ "$bits" = 32 ] && cscript='C:\windows\syswow64\cscript.exe'
echo "The $bits-bit till: cscript //nologo examples/windows/till.vbs CONNECTION 12.5 2014-03-15"
status=0
timeout -k 5 3600 "$wine" "$cscript" //nologo \
  "$(winpath "$PWD/examples/windows/till.vbs")" "$connection" 12.5 2014-03-15 ||
  status=$?
exit "$status"
