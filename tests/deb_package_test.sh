#!/usr/bin/env bash
# Makes the Debian package of a build with CPack and checks it with dpkg-deb:
# its control fields and dependencies, its contents, and its maintainer
# scripts, which must parse (sh -n) and do what they say when dpkg runs them.
# The scripts change the system's groups and /var/lib, which a test must not:
# they run against stand-ins for addgroup, getent, chown, chmod, mkdir and
# dpkg-statoverride (test doubles that record their calls), with the real sh.
# Prints one line per check and "N passed, F failed"; exits 1 on a failure.
#   deb_package_test.sh BUILD-DIR SETTINGS-DIR
set -uo pipefail
build=$1
settings_dir=$2

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  pass "cpack makes the package"
else
  fail "cpack makes the package"
  cat "$work/cpack.log"
  finish
fi
deb=$(ls "$work"/out/kelmacc_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "package file kelmacc_VERSION_ARCH.deb"
  ls -l "$work/out"
  finish
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
if [ "$(field Package)" = kelmacc ] && [ "$(field Version)" = 1.0 ] &&
  [ "$(field Architecture)" = "$arch" ] && [ -n "$(field Maintainer)" ] &&
  [ "$(field Section)" = libs ] &&
  [ "$(basename "$deb")" = "kelmacc_1.0_$arch.deb" ]; then
  pass "control: package, version, architecture, maintainer, section"
else
  fail "control fields:"
  dpkg-deb -I "$deb"
fi
if [ "$(field Description | head -n 1)" = "Staff allowance deductions for point-of-sale hosts" ] &&
  [ "$(field Description | wc -l)" -gt 3 ]; then
  pass "control: description"
else
  fail "control: description: $(field Description)"
fi
# Dependencies: Debian's package names of Qt 6, unixODBC and SQLite, and
# adduser for the group made by postinst.
depends=$(field Depends)
depends_names=" $(sed -E 's/ \([^)]*\)//g; s/,//g' <<<"$depends") "
missing=()
for package in libqt6widgets6 libqt6printsupport6 libqt6core6 libodbc2 libsqlite3-0 libstdc++6 adduser; do
  [[ "$depends_names" == *" $package "* ]] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then pass "depends on Qt 6, unixODBC, SQLite, adduser"; else fail "Depends '$depends' lacks ${missing[*]}"; fi

# Contents: everything under /usr, owned by root; the settings directory is
# not shipped (postinst makes it).
contents=$(dpkg-deb -c "$deb")
expected=(
  ./usr/lib/libkelmacc.so.1.0 "./usr/lib/libkelmacc.so.1 -> libkelmacc.so.1.0"
  "./usr/lib/libkelmacc.so -> libkelmacc.so.1" ./usr/lib/kelmacc/kelmacc_tsql.so
  ./usr/include/kelmacc/service/class1.h ./usr/include/kelmacc/base/money.h
  ./usr/include/kelmacc/base/error.h ./usr/include/kelmacc/db/connection.h
  ./usr/include/kelmacc/db/sqlite/sqlite_connection.h
  ./usr/include/kelmacc/db/odbc/odbc_connection.h
  ./usr/include/kelmacc/ui/headless/headless_toolkit.h ./usr/include/kelmacc/ui/form.h
  ./usr/lib/cmake/kelmacc/kelmaccConfig.cmake ./usr/lib/pkgconfig/kelmacc.pc
  ./usr/bin/kelmacc-host ./usr/bin/kelmacc-printer-test
  ./usr/share/kelmacc/sql/store_schema.sql ./usr/share/kelmacc/sql/demo_store.sql
  ./usr/share/kelmacc/sql/lookup_indexes.sql
  ./usr/share/kelmacc/demo.script
)
missing=()
for path in "${expected[@]}"; do
  grep -Fq -- " $path" <<<"$contents" || missing+=("$path")
done
if [ ${#missing[@]} -eq 0 ]; then pass "contents"; else fail "contents lack: ${missing[*]}"; fi
outside=$(awk '{print $6}' <<<"$contents" | grep -v '^\./usr/' | grep -v '^\./$')
not_root=$(awk '$2 != "root/root"' <<<"$contents")
if [ -z "$outside" ] && [ -z "$not_root" ]; then
  pass "contents lie under /usr and belong to root"
else
  fail "contents outside /usr or not root's: $outside $not_root"
fi

# The pkg-config file's paths follow the prefix the package installs to.
dpkg-deb -x "$deb" "$work/root"
pc_includedir=$(PKG_CONFIG_PATH="$work/root/usr/lib/pkgconfig" pkg-config --variable=includedir kelmacc)
if [ -n "$pc_includedir" ] &&
  [ "$(realpath "$pc_includedir")" = "$(realpath "$work/root/usr/include/kelmacc")" ]; then
  pass "pkg-config file relative to its prefix"
else
  fail "pkg-config file: $(cat "$work/root/usr/lib/pkgconfig/kelmacc.pc")"
fi

# Maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  if [ -x "$work/control/$script" ] && sh -n "$work/control/$script"; then
    pass "$script is executable and parses (sh -n)"
  else
    fail "$script is executable and parses (sh -n)"
  fi
done

# The stand-ins: each records "NAME ARGS" in calls.log. getent knows the
# group when group-exists is there, dpkg-statoverride has an override when
# override-exists is there.
doubles="$work/doubles"
mkdir -p "$doubles"
for command in addgroup chown chmod mkdir rm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n' "$command" "$work" >"$doubles/$command"
done
printf '#!/bin/sh\necho "getent $*" >>"%s/calls.log"\n[ -e "%s/group-exists" ]\n' "$work" "$work" >"$doubles/getent"
printf '#!/bin/sh\necho "dpkg-statoverride $*" >>"%s/calls.log"\n[ -e "%s/override-exists" ]\n' "$work" "$work" >"$doubles/dpkg-statoverride"
chmod +x "$doubles"/*

# run_script SCRIPT ARG [STATE...]: the calls it made, one a line, or
# "exit N" when it failed.
run_script() {
  local script=$1 arg=$2
  shift 2
  rm -f "$work/calls.log" "$work/group-exists" "$work/override-exists"
  for state in "$@"; do touch "$work/$state"; done
  if PATH="$doubles:$PATH" sh "$work/control/$script" "$arg" >/dev/null 2>&1; then
    cat "$work/calls.log" 2>/dev/null
  else
    echo "exit $?"
  fi
}
d=$settings_dir
expect() {
  local name=$1 expected=$2 actual
  shift 2
  actual=$(run_script "$@")
  if [ "$actual" = "$expected" ]; then
    pass "$name"
  else
    fail "$name"
    echo "expected:"; echo "$expected"; echo "got:"; echo "$actual"
  fi
}
expect "postinst configure: makes the group and $d, root:kelmacc 2770" \
  "getent group kelmacc
addgroup --quiet --system kelmacc
mkdir -p $d
dpkg-statoverride --list $d
chown root:kelmacc $d
chmod 2770 $d" postinst configure
expect "postinst configure again: keeps the group" \
  "getent group kelmacc
mkdir -p $d
dpkg-statoverride --list $d
chown root:kelmacc $d
chmod 2770 $d" postinst configure group-exists
expect "postinst configure: leaves an administrator's statoverride" \
  "getent group kelmacc
mkdir -p $d
dpkg-statoverride --list $d" postinst configure group-exists override-exists
expect "postinst abort-upgrade: does nothing" "" postinst abort-upgrade
expect "postinst with an unknown argument fails" "exit 1" postinst no-such-action
expect "postrm purge: removes $d" "rm -rf $d" postrm purge
expect "postrm remove: keeps $d" "" postrm remove

finish
