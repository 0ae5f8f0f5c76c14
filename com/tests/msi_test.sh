#!/usr/bin/env bash
# The MSIs of kelmacclib.dll under Wine, each run in a fresh prefix of its own
# made by the Wine harness (cmake/wine/wine-harness.sh with a state folder of
# this test's: wineboot --init, wineserver -w, an Xvfb and a virtual desktop,
# every Wine call under `timeout`, the server stopped and the prefix removed
# at the end).
#
#   msi_test.sh keys STATE HARNESS BITS MSI REBUILD DLL [DLL32 [MSI_X86]]
#     msiexec /i MSI /qn installs exactly kelmacclib.dll (DLL, the stripped
#     DLL, and DLL32 under Program Files (x86) for the x64 package), each
#     with LICENSE.txt and THIRD-PARTY-NOTICES.txt beside it; Programs and
#     Features lists one product of the version in MSI's name
#     (kelmacclib-X.Y.Z-ARCH.msi); installing MSI again, then REBUILD (the
#     same version built again: a new product code) still lists one; a
#     repair (REINSTALL=ALL) puts back a deleted DLL; the class, ProgID,
#     interface and type-library keys it writes equal, key by key in each
#     registry view (reg export), what regsvr32 writes for the same files in
#     the same places; ADO's _Connection interface key is left as it was;
#     msiexec /x /qn takes away every file, folder and key the package made.
#     MSI_X86 (the x86 package, in a 64-bit prefix) is refused there and
#     leaves nothing.
#
#   msi_test.sh lifecycle STATE HARNESS BITS MSI UPGRADE_MSI EXAMPLES HELPER
#                         CPP_TILL STORE TSQL ADO_DOUBLE [ADO_DOUBLE32 TSQL32]
#     With the TEST DOUBLE of ADO registered (Wine's own ADO cannot open a
#     connection) and a SQLite store: MSI installs; the example tills
#     (EXAMPLES/till.vbs and till.js, and CPP_TILL, the early-bound C++ till
#     built from the developer folder) each deduct through the installed DLL
#     while HELPER (form_window_helper.exe) keys a card and presses Save (with
#     ADO_DOUBLE32 and TSQL32, a 32-bit cscript does it too, through the
#     package's 32-bit DLL); UPGRADE_MSI (a higher version, a new product
#     code) installs over it, one product is listed, and the till still
#     deducts; msiexec /x of it leaves the prefix as it was before the first
#     install, apart from the settings file the tills wrote.
#
# It prints "N passed, N failed" and exits non-zero when a check failed.
set -uo pipefail
mode=$1 state=$2 harness=$3 bits=$4
shift 4

export KELMACC_WINE_STATE=$state KELMACC_WINE_BITS=$bits
prefix=$state/prefix
drive=$prefix/drive_c
w() { "$harness" run "$@"; }
trap '"$harness" cleanup >/dev/null 2>&1 || true' EXIT

passed=0 failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s:\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
  fi
}
# check_empty WHAT TEXT: a difference that must be empty, shown when it is not.
check_empty() {
  if [ -z "$2" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1:"
    echo "$2" | head -n 60
  fi
}
winpath() { echo "Z:${1//\//\\}"; }

clsid='{73633EDE-DE8B-460C-948E-179AD9018B8F}'
iid='{67E1BE49-9161-4F8A-9FAB-AD46166D8E3E}'
libid='{2688CA15-028C-47A2-9EC4-AF2C987A5B9A}'
ado_iid='{00000550-0000-0010-8000-00AA006D2EA4}'
if [ "$bits" = 64 ]; then
  views=(64 32)
  dir64="$drive/Program Files/kelmacc"
  dir32="$drive/Program Files (x86)/kelmacc"
  regsvr32_32='C:\windows\syswow64\regsvr32.exe'
  cscript_32='C:\windows\syswow64\cscript.exe'
  product="kelmacclib COM server (x64)"
else
  views=(32)
  dir64=""
  dir32="$drive/Program Files/kelmacc"
  regsvr32_32=regsvr32
  cscript_32=cscript
  product="kelmacclib COM server (x86)"
fi

# export_key FILE KEY VIEW: appends KEY's tree in VIEW (reg export, as UTF-8
# text without its header line) to FILE, or "absent".
export_key() {
  local out=$1 key=$2 view=$3
  echo "== $key (view $view)" >>"$out"
  rm -f "$drive/export.reg"
  if w reg export "$key" 'C:\export.reg' /reg:"$view" /y >/dev/null 2>&1; then
    iconv -f UTF-16 -t UTF-8 "$drive/export.reg" | tr -d '\r' | tail -n +2 >>"$out"
  else
    echo absent >>"$out"
  fi
  rm -f "$drive/export.reg"
}
# Our four keys in every view, into FILE.
export_own_keys() {
  local out=$1 view key
  : >"$out"
  for view in "${views[@]}"; do
    for key in "HKCR\\CLSID\\$clsid" 'HKCR\kelmacclib.Class1' \
      "HKCR\\Interface\\$iid" "HKCR\\TypeLib\\$libid"; do
      export_key "$out" "$key" "$view"
    done
  done
}
export_ado_key() {
  local out=$1 view
  : >"$out"
  for view in "${views[@]}"; do export_key "$out" "HKCR\\Interface\\$ado_iid" "$view"; done
}
# listed_products FILE: the products of kelmacclib in the registry export
# FILE as Programs and Features lists them (the Uninstall key), one
# "NAME VERSION" each, joined by ";".
listed_products() {
  awk -v name="\"DisplayName\"=\"$product\"" '
    /^\[/ { key = ($0 ~ /\\CurrentVersion\\Uninstall\\/) ? $0 : "" }
    key != "" && $0 == name { listed[key] = 1 }
    /^"DisplayVersion"=/ { version[key] = substr($0, 19, length($0) - 19) }
    END { for (k in listed) print version[k] }
  ' "$1" | sed "s/^/$product /" | paste -sd ';'
}
# export_uninstall FILE: the machine's Uninstall keys in every view, into
# FILE.
export_uninstall() {
  local out=$1 view
  : >"$out"
  for view in "${views[@]}"; do
    export_key "$out" 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' "$view"
  done
}
# The files in folder DIR, by name, on one line.
folder_files() { find "$1" -mindepth 1 -printf '%f\n' 2>&1 | LC_ALL=C sort | paste -sd ' '; }
# The version of a package, from its file name kelmacclib-X.Y.Z-ARCH.msi.
msi_version() { basename "$1" | sed -E 's/^kelmacclib-([0-9.]+)-.*/\1/'; }

# snapshot NAME: the whole registry of the machine and the user in every view,
# and every file and folder of drive C:, into $state/NAME.*.
snapshot() {
  local name=$1 view root
  : >"$state/$name.reg.txt"
  for view in "${views[@]}"; do
    for root in HKLM HKCU; do export_key "$state/$name.reg.txt" "$root" "$view"; done
  done
  (cd "$drive" && find . | LC_ALL=C sort) >"$state/$name.files.txt"
}
# What is in snapshot B and not in A, or in A and not in B (diff lines),
# leaving out what Windows Installer keeps for itself once it has run (its
# empty bookkeeping keys and its package cache folder C:\windows\Installer),
# the time Wine's display driver records at every start (DriverDateData) and
# the keys where it keeps a session's temporary system parameters (made when
# a window first opens), and the paths given as further arguments.
snapshot_difference() {
  local a=$1 b=$2
  shift 2
  local installer_keys='^> \[HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer(\\(Features|Products|UpgradeCodes))?|Microsoft\\Windows\\CurrentVersion\\Installer\\(UpgradeCodes|UserData(\\S-1-5-18(\\(Components|Products))?)?))\]$'
  {
    diff "$state/$a.reg.txt" "$state/$b.reg.txt" | grep '^[<>]' |
      grep -Ev "$installer_keys" | grep -v '^> $' |
      grep -Ev '^[<>] "DriverDateData"=hex:' |
      grep -Ev '^> \[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters(\\[^]]*)?\]$'
    diff "$state/$a.files.txt" "$state/$b.files.txt" | grep '^[<>]' |
      grep -vx '> ./windows/Installer' |
      { if [ $# -gt 0 ]; then grep -vxF "$(printf '> %s\n' "$@")"; else cat; fi; }
  }
}

# A prefix left by an interrupted run goes first: every run starts fresh.
"$harness" cleanup >/dev/null 2>&1
"$harness" setup >/dev/null || { echo "FAILED: the Wine prefix could not be made"; exit 1; }

case $mode in
  keys)
    msi=$1 rebuild=$2 dll=$3 dll32=${4:-} msi_x86=${5:-}
    if [ "$bits" = 64 ]; then own_dir=$dir64; else own_dir=$dir32; fi
    files="LICENSE.txt THIRD-PARTY-NOTICES.txt kelmacclib.dll"
    version=$(msi_version "$msi")
    snapshot before
    export_ado_key "$state/ado-before.txt"

    check "msiexec /i" 0 "$(w msiexec /i "$(winpath "$msi")" /qn >/dev/null 2>&1; echo $?)"
    # kelmacclib.dll, the stripped file of this build, with the licence and
    # the notices, in each folder.
    check "installed files" "$files" "$(folder_files "$own_dir")"
    check "installed DLL is the build's" same "$(cmp -s "$dll" "$own_dir/kelmacclib.dll" && echo same)"
    check "installed DLL is stripped" "" "$(x86_64-w64-mingw32-objdump -h "$own_dir/kelmacclib.dll" 2>&1 | grep -oE ' \.debug_[a-z]+' | head -n 3)"
    check "installed notices name the runtime libraries" yes "$(grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$own_dir/THIRD-PARTY-NOTICES.txt" &&
      grep -q 'winpthreads' "$own_dir/THIRD-PARTY-NOTICES.txt" && grep -q '^MIT License' "$own_dir/LICENSE.txt" && echo yes)"
    if [ -n "$dll32" ]; then
      check "installed 32-bit files" "$files" "$(folder_files "$dir32")"
      check "installed 32-bit DLL is the build's" same "$(cmp -s "$dll32" "$dir32/kelmacclib.dll" && echo same)"
    fi
    export_uninstall "$state/uninstall-1.txt"
    check "products listed after msiexec /i" "$product $version" "$(listed_products "$state/uninstall-1.txt")"
    # The same package again (maintenance of the product installed), then
    # a rebuild of it (a new product code, the same version): still one.
    check "msiexec /i of the same package again" 0 "$(w msiexec /i "$(winpath "$msi")" /qn >/dev/null 2>&1; echo $?)"
    export_uninstall "$state/uninstall-2.txt"
    check "products listed after installing the same package again" "$product $version" "$(listed_products "$state/uninstall-2.txt")"
    check "msiexec /i of a rebuild of the same version" 0 "$(w msiexec /i "$(winpath "$rebuild")" /qn >/dev/null 2>&1; echo $?)"
    export_uninstall "$state/uninstall-3.txt"
    check "products listed after a rebuild of the same version" "$product $version" "$(listed_products "$state/uninstall-3.txt")"
    check "files after the rebuild" "$files" "$(folder_files "$own_dir")"
    # A repair puts back a DLL that went missing: the package again with
    # REINSTALL=ALL (what msiexec /f does; Wine 8's msiexec /f fails).
    rm -f "$own_dir/kelmacclib.dll"
    check "repair (REINSTALL=ALL REINSTALLMODE=omus)" 0 "$(w msiexec /i "$(winpath "$rebuild")" REINSTALL=ALL REINSTALLMODE=omus /qn >/dev/null 2>&1; echo $?)"
    check "repair put the DLL back" same "$(cmp -s "$dll" "$own_dir/kelmacclib.dll" && echo same)"
    msi=$rebuild
    export_own_keys "$state/keys-msi.txt"
    check "the package registered the class" yes "$(grep -qF 'InprocServer32]' "$state/keys-msi.txt" && echo yes)"
    export_ado_key "$state/ado-msi.txt"
    check_empty "ADO's interface key changed by the package" "$(diff "$state/ado-before.txt" "$state/ado-msi.txt")"

    check "msiexec /x" 0 "$(w msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1; echo $?)"
    snapshot removed
    check_empty "left after msiexec /x (files, folders, keys)" "$(snapshot_difference before removed)"

    # regsvr32 of the same files in the same places, on the registry as it
    # was before the package: the 64-bit DLL first, then the 32-bit one.
    mkdir -p "$own_dir" && cp "$dll" "$own_dir/"
    check "regsvr32" 0 "$(w regsvr32 /s 'C:\Program Files\kelmacc\kelmacclib.dll' >/dev/null 2>&1; echo $?)"
    if [ -n "$dll32" ]; then
      mkdir -p "$dir32" && cp "$dll32" "$dir32/"
      check "regsvr32 (32-bit)" 0 "$(w "$regsvr32_32" /s 'C:\Program Files (x86)\kelmacc\kelmacclib.dll' >/dev/null 2>&1; echo $?)"
    fi
    export_own_keys "$state/keys-regsvr32.txt"
    check_empty "the package's keys against regsvr32's (< package, > regsvr32)" \
      "$(diff "$state/keys-msi.txt" "$state/keys-regsvr32.txt")"
    export_ado_key "$state/ado-regsvr32.txt"
    check_empty "ADO's interface key changed by regsvr32" "$(diff "$state/ado-before.txt" "$state/ado-regsvr32.txt")"

    if [ -n "$msi_x86" ]; then
      # The x86 package on 64-bit Windows: its launch condition refuses it
      # (1603, a fatal error of the installation; Wine's exit status is that
      # modulo 256, 67), and it installs nothing.
      w regsvr32 /s /u 'C:\Program Files\kelmacc\kelmacclib.dll' >/dev/null 2>&1
      w "$regsvr32_32" /s /u 'C:\Program Files (x86)\kelmacc\kelmacclib.dll' >/dev/null 2>&1
      rm -rf "$dir64" "$dir32"
      snapshot before-x86
      check "msiexec /i of the x86 package on 64-bit" $((1603 % 256)) "$(w msiexec /i "$(winpath "$msi_x86")" /qn >/dev/null 2>&1; echo $?)"
      snapshot after-x86
      check_empty "left by the refused x86 package" "$(snapshot_difference before-x86 after-x86)"
    fi
    ;;

  lifecycle)
    msi=$1 upgrade=$2 examples=$3 helper=$4 cpp_till=$5 store=$6 tsql=$7 ado=$8
    ado32=${9:-} tsql32=${10:-}
    check "test-double ADO registered" 0 "$(w regsvr32 /s "$(winpath "$ado")" >/dev/null 2>&1; echo $?)"
    if [ -n "$ado32" ]; then
      check "32-bit test-double ADO registered" 0 "$(w "$regsvr32_32" /s "$(winpath "$ado32")" >/dev/null 2>&1; echo $?)"
    fi
    # cscript registers its own type library on its first run: that happens
    # before the snapshot (a till without arguments prints its usage).
    w cscript //nologo "$(winpath "$examples/till.vbs")" >/dev/null 2>&1
    w "$cscript_32" //nologo "$(winpath "$examples/till.vbs")" >/dev/null 2>&1
    snapshot before

    # till TSQL COMMAND...: one deduction by an example till (COMMAND with
    # the connection, the amount and the date) on the store (business date
    # 2014-03-15, the store's ODBC driver loading TSQL) while the helper keys
    # card 1001 (member S001) and saves; prints the till's output, its exit
    # code and the helper's.
    till() {
      local extension=$1 report=$state/helper-report.txt
      shift
      rm -f "$report"
      w "$helper" "$(winpath "$report")" save 1001 S001 >/dev/null 2>&1 &
      local helper_pid=$! out status
      out=$(w "$@" "Driver={SQLite3};Database=$store;LoadExt=$extension" 12.5 2014-03-15 2>&1)
      status=$?
      wait "$helper_pid"
      echo "$(echo "$out" | tr -d '\r') / exit $status / helper $(head -n 1 "$report" 2>/dev/null | tr -d '\r')"
    }
    script() { winpath "$examples/$1"; }
    charged="charged 12.5 to S001 / exit 0 / helper 0"

    check "msiexec /i" 0 "$(w msiexec /i "$(winpath "$msi")" /qn >/dev/null 2>&1; echo $?)"
    check "VBScript till" "$charged" "$(till "$tsql" cscript //nologo "$(script till.vbs)")"
    check "JScript till" "$charged" "$(till "$tsql" cscript //nologo "$(script till.js)")"
    check "early-bound C++ till" "$charged" "$(till "$tsql" "$cpp_till")"
    if [ -n "$ado32" ]; then
      check "VBScript till, 32-bit" "$charged" "$(till "$tsql32" "$cscript_32" //nologo "$(script till.vbs)")"
    fi

    check "msiexec /i of the upgrade" 0 "$(w msiexec /i "$(winpath "$upgrade")" /qn >/dev/null 2>&1; echo $?)"
    snapshot upgraded
    # The products installed, as Programs and Features lists them: one, the
    # upgrade's version.
    check "products listed after the upgrade" "$product $(msi_version "$upgrade")" \
      "$(listed_products "$state/upgraded.reg.txt")"
    check "VBScript till after the upgrade" "$charged" "$(till "$tsql" cscript //nologo "$(script till.vbs)")"

    check "msiexec /x of the upgrade" 0 "$(w msiexec /x "$(winpath "$upgrade")" /qn >/dev/null 2>&1; echo $?)"
    snapshot removed
    # The settings file is the till's (the tills wrote BusDate and the
    # library StaffReturnCode), not the package's.
    check_empty "left after msiexec /x (files, folders, keys)" \
      "$(snapshot_difference before removed ./kelm7Temp.ini)"
    ;;
  *)
    echo "usage: msi_test.sh keys|lifecycle STATE HARNESS BITS ..." >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
