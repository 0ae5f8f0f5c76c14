#!/usr/bin/env bash
# regsvr32 /s and /u of kelmacclib.dll in a fresh prefix of this test's own:
# exit codes, and the class, ProgID, interface and type-library keys present
# after registering and gone after unregistering. With a 32-bit DLL as well
# (64-bit prefix only), both bitnesses registered side by side, then one
# unregistered while the other's keys stay.
#   registration_test.sh BITS PREFIX DLL [DLL32]
set -uo pipefail
bits=$1 prefix=$2 dll=$3 dll32=${4:-}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "$bits" = 64 ]; then wine=/usr/lib/wine/wine64; export WINEARCH=win64
else wine=/usr/lib/wine/wine; export WINEARCH=win32; fi
wine32=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true' EXIT

clsid='{73633EDE-DE8B-460C-948E-179AD9018B8F}'
iid='{67E1BE49-9161-4F8A-9FAB-AD46166D8E3E}'
libid='{2688CA15-028C-47A2-9EC4-AF2C987A5B9A}'
passed=0 failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAILED: $1: expected $2, got $3"; fi
}
# query VIEW KEY [VALUE]: prints the value's data, or "absent".
query() {
  local view=$1 key=$2 value=${3:-}
  local out
  if [ -n "$value" ]; then
    out=$(timeout 60 "$wine" reg query "$key" /v "$value" /reg:"$view" 2>/dev/null) || { echo absent; return; }
  else
    out=$(timeout 60 "$wine" reg query "$key" /ve /reg:"$view" 2>/dev/null) || { echo absent; return; }
  fi
  echo "$out" | tr -d '\r' | awk -F'    ' '/REG_SZ/ {print $NF}'
}
regsvr() {  # regsvr LOADER ARGS...: prints the exit code
  local loader=$1; shift
  timeout 60 "$loader" regsvr32 "$@" >/dev/null 2>&1
  echo $?
}
winpath() { echo "Z:${1//\//\\}"; }

"$wineserver" -k 2>/dev/null || true
rm -rf "$prefix"
timeout 180 "$wine" wineboot --init >/dev/null 2>&1
timeout 180 "$wineserver" -w

own=$bits other=32
[ "$bits" = 32 ] && other=64
kind=win$bits

# One bitness: register, read back, unregister.
check "regsvr32 /s" 0 "$(regsvr "$wine" /s "$dll")"
check "InprocServer32" "$(winpath "$dll")" "$(query $own "HKCR\\CLSID\\$clsid\\InprocServer32")"
check "ThreadingModel" Apartment "$(query $own "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel)"
check "CLSID ProgID" kelmacclib.Class1 "$(query $own "HKCR\\CLSID\\$clsid\\ProgID")"
check "ProgID CLSID" "$clsid" "$(query $own "HKCR\\kelmacclib.Class1\\CLSID")"
check "Interface" _Class1 "$(query $own "HKCR\\Interface\\$iid")"
check "Interface TypeLib" "$libid" "$(query $own "HKCR\\Interface\\$iid\\TypeLib")"
check "TypeLib $kind" "$(winpath "$dll")" "$(query $own "HKCR\\TypeLib\\$libid\\1.0\\0\\$kind")"
check "regsvr32 /s /u" 0 "$(regsvr "$wine" /s /u "$dll")"
check "CLSID gone" absent "$(query $own "HKCR\\CLSID\\$clsid\\InprocServer32")"
check "ProgID gone" absent "$(query $own "HKCR\\kelmacclib.Class1\\CLSID")"
check "Interface gone" absent "$(query $own "HKCR\\Interface\\$iid")"
check "TypeLib gone" absent "$(query $own "HKCR\\TypeLib\\$libid\\1.0\\0\\$kind")"
check "regsvr32 of a missing file" 3 "$(regsvr "$wine" /s "$(dirname "$dll")/missing.dll")"

if [ -n "$dll32" ]; then
  # Side by side: the 64-bit and the 32-bit DLL registered at once.
  check "regsvr32 64" 0 "$(regsvr "$wine" /s "$dll")"
  check "regsvr32 32" 0 "$(regsvr "$wine32" /s "$dll32")"
  check "64-bit class" "$(winpath "$dll")" "$(query 64 "HKCR\\CLSID\\$clsid\\InprocServer32")"
  check "32-bit class" "$(winpath "$dll32")" "$(query 32 "HKCR\\CLSID\\$clsid\\InprocServer32")"
  check "TypeLib win64" "$(winpath "$dll")" "$(query 64 "HKCR\\TypeLib\\$libid\\1.0\\0\\win64")"
  check "TypeLib win32" "$(winpath "$dll32")" "$(query 64 "HKCR\\TypeLib\\$libid\\1.0\\0\\win32")"
  # Unregistering the 32-bit one leaves the 64-bit one whole.
  check "regsvr32 /u 32" 0 "$(regsvr "$wine32" /s /u "$dll32")"
  check "32-bit class gone" absent "$(query 32 "HKCR\\CLSID\\$clsid\\InprocServer32")"
  check "TypeLib win32 gone" absent "$(query 64 "HKCR\\TypeLib\\$libid\\1.0\\0\\win32")"
  check "64-bit class kept" "$(winpath "$dll")" "$(query 64 "HKCR\\CLSID\\$clsid\\InprocServer32")"
  check "TypeLib win64 kept" "$(winpath "$dll")" "$(query 64 "HKCR\\TypeLib\\$libid\\1.0\\0\\win64")"
  check "ProgID kept" "$clsid" "$(query 64 "HKCR\\kelmacclib.Class1\\CLSID")"
  check "Interface kept" _Class1 "$(query 64 "HKCR\\Interface\\$iid")"
  check "regsvr32 /u 64" 0 "$(regsvr "$wine" /s /u "$dll")"
  check "all gone: TypeLib" absent "$(query 64 "HKCR\\TypeLib\\$libid\\1.0\\0\\win64")"
  check "all gone: Interface" absent "$(query 64 "HKCR\\Interface\\$iid")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
