#!/usr/bin/env bash
# Makes the Debian packages of a build with CPack and checks them as Debian
# policy splits a shared library: libkelmacc1, kelmacc-common,
# libkelmacc-dev and kelmacc-tools.
#   1. each package's control fields and dependencies, its contents (every
#      file in exactly one package, libkelmacc1 holding only what a later
#      libkelmacc2 cannot collide with), stripped binaries, copyright and
#      changelog, shlibs and the ldconfig trigger;
#   2. lintian: no error, and each warning named in the README or a page of
#      docs/ (docs/packages.md explains them);
#   3. dpkg --unpack into a scratch root: libkelmacc1, kelmacc-common and
#      libkelmacc-dev alone build the example till of examples/host through
#      find_package(kelmacc), and it runs on the scratch root's library; then
#      kelmacc-tools unpacks beside them;
#   4. kelmacc-common's maintainer scripts, which must parse (sh -n) and do what
#      they say when dpkg runs them. They change the system's groups and
#      /var/lib, which a test must not: they run against stand-ins for
#      addgroup, getent, chown, chmod, mkdir and dpkg-statoverride (test
#      doubles that record their calls), with the real sh.
# Prints one line per check and "N passed, F failed"; exits 1 on a failure.
#   deb_package_test.sh BUILD-DIR SETTINGS-DIR
set -uo pipefail
build=$1
settings_dir=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
# check NAME CONDITION-COMMAND... [-- DETAIL-COMMAND...]: pass when the
# condition holds, otherwise fail and run the detail command.
check() {
  local name=$1 condition=() detail=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do condition+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  detail=("$@")
  if "${condition[@]}" >/dev/null 2>&1; then
    pass "$name"
  else
    fail "$name"
    [ ${#detail[@]} -eq 0 ] || "${detail[@]}"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The packages.
if (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  pass "cpack makes the packages"
else
  fail "cpack makes the packages"
  cat "$work/cpack.log"
  finish
fi
arch=$(dpkg --print-architecture)
# The version the build was configured with (KELMACC_VERSION, 1.0 unless
# set), which every package and the changelog carry.
version=$(sed -n 's/^KELMACC_VERSION:STRING=//p' "$build/CMakeCache.txt")
# The oldest version whose interface a program linked against this one runs
# with: what the shlibs file, and so the dependencies on libkelmacc1, name.
shlibs_version=$(sed -n 's/^set(KELMACC_SHLIBS_MIN_VERSION \([0-9.]*\))$/\1/p' \
  "$source_dir/cmake/debian/debian_packages.cmake")
packages=(libkelmacc1 kelmacc-common libkelmacc-dev kelmacc-tools)
declare -A deb package_arch=([libkelmacc1]=$arch [kelmacc-common]=all
  [libkelmacc-dev]=$arch [kelmacc-tools]=$arch)
declare -A section=([libkelmacc1]=libs [kelmacc-common]=misc
  [libkelmacc-dev]=libdevel [kelmacc-tools]=utils)
for package in "${packages[@]}"; do
  deb[$package]="$work/out/${package}_${version}_${package_arch[$package]}.deb"
done
made=$(cd "$work/out" && ls -- *.deb | LC_ALL=C sort)
expected_files=$(for package in "${packages[@]}"; do basename "${deb[$package]}"; done | LC_ALL=C sort)
if [ "$made" = "$expected_files" ]; then
  pass "four packages: $(echo $made)"
else
  fail "packages made:"
  diff <(echo "$expected_files") <(echo "$made")
  finish
fi

# Control fields. The maintainer is the build's KELMACC_DEB_MAINTAINER, at a
# real mail domain.
maintainer=$(sed -n 's/^KELMACC_DEB_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for package in "${packages[@]}"; do
  if [ "$(field "$package" Package)" = "$package" ] && [ "$(field "$package" Version)" = $version ] &&
    [ "$(field "$package" Architecture)" = "${package_arch[$package]}" ] &&
    [ "$(field "$package" Source)" = kelmacc ] &&
    [ "$(field "$package" Section)" = "${section[$package]}" ] &&
    [ -n "$maintainer" ] && [ "$(field "$package" Maintainer)" = "$maintainer" ] &&
    [[ "$maintainer" != *@localhost* ]] &&
    [[ "$(field "$package" Description | head -n 1)" == "Staff allowance deductions for point-of-sale hosts"* ]] &&
    [ "$(field "$package" Description | wc -l)" -gt 5 ]; then
    pass "$package: control fields (maintainer $maintainer)"
  else
    fail "$package: control fields:"
    dpkg-deb -I "${deb[$package]}"
  fi
done

# Dependencies: between the four with their versions, and Debian's packages of
# the libraries the binaries link, with the versions their shlibs and symbols
# files give.
# has_depends PACKAGE ENTRY...: each entry starts one of the package's
# Depends, e.g. "libqt6core6 (>= ".
has_depends() {
  local package=$1 entry line found
  shift
  for entry in "$@"; do
    found=0
    while read -r line; do
      [[ "$line" == "$entry"* ]] && found=1
    done < <(field "$package" Depends | sed 's/, /\n/g')
    [ $found -eq 1 ] || return 1
  done
}
check_depends() {
  local package=$1
  shift
  check "$package: depends on $*" has_depends "$package" "$@" -- \
    echo "  Depends: $(field "$package" Depends)"
}
check_depends libkelmacc1 "kelmacc-common (>= $version)" "libqt6widgets6 (>= " \
  "libqt6core6 (>= " "libodbc2 (>= " "libsqlite3-0 (>= " "libstdc++6 (>= " "libc6 (>= "
check_depends kelmacc-common adduser
check_depends libkelmacc-dev "libkelmacc1 (= $version)"
# The programs hold the parts of the library they use (it exports only its
# public interface): they depend on what it links, not on libkelmacc1.
check_depends kelmacc-tools "libqt6printsupport6 (>= " "libqt6widgets6 (>= " \
  "libodbc2 (>= " "libsqlite3-0 (>= " "libstdc++6 (>= " "libc6 (>= "
no_library_depends() { ! field kelmacc-tools Depends | grep -q libkelmacc1; }
check "kelmacc-tools: does not depend on libkelmacc1" no_library_depends -- \
  echo "  Depends: $(field kelmacc-tools Depends)"
for package in "${packages[@]}"; do
  [ "$package" = kelmacc-common ] && continue
  unversioned=$(field "$package" Depends | sed 's/, /\n/g' | grep -v '(' | grep -v '^adduser$')
  check "$package: every dependency has a version" test -z "$unversioned" -- \
    echo "  unversioned: $unversioned"
done

# Contents: every file of the four in exactly one package, under /usr and
# root's. libkelmacc1 holds the library with its soname link and nothing
# that a libkelmacc2 would also ship.
declare -A expected=(
  [libkelmacc1]="./usr/lib/libkelmacc.so.1 -> libkelmacc.so.$version
./usr/lib/libkelmacc.so.$version"
  [kelmacc-common]=""
  [libkelmacc-dev]="./usr/include/kelmacc/base/api.h
./usr/include/kelmacc/base/error.h
./usr/include/kelmacc/base/money.h
./usr/include/kelmacc/base/version.h
./usr/include/kelmacc/db/connection.h
./usr/include/kelmacc/db/odbc/odbc_connection.h
./usr/include/kelmacc/db/sqlite/sqlite_connection.h
./usr/include/kelmacc/service/class1.h
./usr/include/kelmacc/settings/host_settings.h
./usr/include/kelmacc/ui/form.h
./usr/include/kelmacc/ui/form_state.h
./usr/include/kelmacc/ui/headless/headless_toolkit.h
./usr/lib/cmake/kelmacc/kelmaccConfig.cmake
./usr/lib/cmake/kelmacc/kelmaccConfigVersion.cmake
./usr/lib/cmake/kelmacc/kelmaccTargets-relwithdebinfo.cmake
./usr/lib/cmake/kelmacc/kelmaccTargets.cmake
./usr/lib/libkelmacc.so -> libkelmacc.so.1
./usr/lib/pkgconfig/kelmacc.pc"
  [kelmacc-tools]="./usr/bin/kelmacc-host
./usr/bin/kelmacc-printer-test
./usr/lib/kelmacc/kelmacc_tsql.so
./usr/share/kelmacc/demo.script
./usr/share/kelmacc/sql/demo_store.sql
./usr/share/kelmacc/sql/lookup_indexes.sql
./usr/share/kelmacc/sql/store_schema.sql"
)
for package in "${packages[@]}"; do
  contents=$(dpkg-deb -c "${deb[$package]}")
  # Files and links, as "PATH" or "PATH -> TARGET".
  files=$(grep -v '^d' <<<"$contents" | sed -E 's/^([^ ]+ +){5}//' | LC_ALL=C sort)
  want=$(printf '%s\n./usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' \
    "${expected[$package]}" "$package" "$package" | sed '/^$/d' | LC_ALL=C sort)
  if [ "$files" = "$want" ]; then
    pass "$package: contents"
  else
    fail "$package: contents (- expected, + packaged):"
    diff <(echo "$want") <(echo "$files")
  fi
  outside=$(awk '{print $6}' <<<"$contents" | grep -v '^\./usr/' | grep -v '^\./$')
  not_root=$(awk '$2 != "root/root"' <<<"$contents")
  check "$package: contents lie under /usr and belong to root" \
    test -z "$outside$not_root" -- echo "  $outside $not_root"
  mkdir -p "$work/files" "$work/control"
  dpkg-deb -x "${deb[$package]}" "$work/files/$package"
  dpkg-deb -e "${deb[$package]}" "$work/control/$package"
done

# Binaries stripped of their symbols and debugging sections.
unstripped=()
for elf in $(cd "$work/files" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print); do
  file "$work/files/$elf" | grep -q ', stripped' || unstripped+=("$elf")
done
check "binaries are stripped" test ${#unstripped[@]} -eq 0 -- echo "  not stripped: ${unstripped[*]}"

# copyright in the machine-readable format; the Debian changelog compressed
# with gzip -9n (no name, no time stamp) and naming this version and the
# maintainer.
for package in "${packages[@]}"; do
  doc="$work/files/$package/usr/share/doc/$package"
  check "$package: copyright in the machine-readable format" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
  # The MIT licence (Expat in that format) of the kelmacc maintainers, for
  # every file.
  check "$package: copyright: MIT (Expat), kelmacc maintainers" \
    test "$(sed -n '/^Files: \*$/,/^$/p' "$doc/copyright" | grep -E '^(Copyright|License):')" = \
    "Copyright: 2026-2027 kelmacc maintainers
License: Expat" -- cat "$doc/copyright"
  # The licence's text, after its last "License: Expat" line, word for word
  # that of LICENSE.
  licence_words() { tr ' ' '\n' | grep -vx '[.]' | grep -v '^$'; }
  check "$package: copyright holds the text of LICENSE" \
    diff <(awk '/^License: Expat$/ {text = ""; next} {text = text $0 "\n"}
                END {printf "%s", text}' "$doc/copyright" | licence_words) \
    <(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | licence_words)
  gzip -dc "$doc/changelog.gz" >"$work/changelog" 2>/dev/null
  header_time=$(od -An -tu4 -j4 -N4 "$doc/changelog.gz" | tr -d ' ')
  header_flags=$(od -An -tu1 -j3 -N1 "$doc/changelog.gz" | tr -d ' ')
  parsed=$(dpkg-parsechangelog -l "$work/changelog" 2>&1)
  if gzip -t "$doc/changelog.gz" && [ "$header_time" = 0 ] && [ "$header_flags" = 0 ] &&
    grep -qx "Version: $version" <<<"$parsed" && grep -qx "Source: kelmacc" <<<"$parsed" &&
    grep -qx "Maintainer: $maintainer" <<<"$parsed"; then
    pass "$package: changelog.gz, a Debian changelog of $version, gzip -9n"
  else
    fail "$package: changelog.gz (gzip time $header_time, flags $header_flags):"
    echo "$parsed"
  fi
done

# libkelmacc1: the shlibs file, the ldconfig trigger, and no maintainer
# script (ldconfig runs by the trigger).
control=$work/control/libkelmacc1
check "libkelmacc1: shlibs names libkelmacc.so.1 for libkelmacc1 (>= $shlibs_version)" \
  grep -qx "libkelmacc 1 libkelmacc1 (>= $shlibs_version)" "$control/shlibs" -- cat "$control/shlibs"
check "libkelmacc1: symbols file is cmake/debian/libkelmacc1.symbols" \
  cmp "$control/symbols" "$source_dir/cmake/debian/libkelmacc1.symbols"
check "libkelmacc1: triggers activate-noawait ldconfig" \
  grep -qx "activate-noawait ldconfig" "$control/triggers"
scripts=$(cd "$work/control" && ls -d -- */preinst */postinst */prerm */postrm 2>/dev/null | LC_ALL=C sort)
check "maintainer scripts only in kelmacc-common" \
  test "$scripts" = "kelmacc-common/postinst
kelmacc-common/postrm" -- echo "  $scripts"

# The pkg-config file's paths follow the prefix the package installs to.
pc_includedir=$(PKG_CONFIG_PATH="$work/files/libkelmacc-dev/usr/lib/pkgconfig" pkg-config --variable=includedir kelmacc)
check "pkg-config file relative to its prefix" \
  test -n "$pc_includedir" -a "$(realpath -m "$pc_includedir")" = "$(realpath "$work/files/libkelmacc-dev/usr/include")" -- \
  cat "$work/files/libkelmacc-dev/usr/lib/pkgconfig/kelmacc.pc"

# 2. lintian: no error; each warning explained in the README or docs/.
lintian --tag-display-limit 0 "${deb[@]}" >"$work/lintian.log" 2>"$work/lintian.err"
lintian_status=$?
echo "lintian:"
sed 's/^/  /' "$work/lintian.log"
errors=$(grep -c '^E: ' "$work/lintian.log")
if [ "$errors" -eq 0 ] && [ $lintian_status -ne 2 ] && ! grep -qv 'root privileges' "$work/lintian.err"; then
  pass "lintian reports no error ($(grep -c '^W: ' "$work/lintian.log") warnings)"
else
  fail "lintian: $errors errors, exit $lintian_status"
  cat "$work/lintian.err"
fi
docs=("$source_dir/README.md")
[ -d "$source_dir/docs" ] && docs+=("$source_dir"/docs/*.md)
unexplained=()
for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9+.-]*\).*/\1/p' "$work/lintian.log" | sort -u); do
  grep -Fq -- "\`$tag\`" "${docs[@]}" || unexplained+=("$tag")
done
check "each lintian warning is explained in the docs" test ${#unexplained[@]} -eq 0 -- \
  echo "  not explained: ${unexplained[*]}"

# 3. A scratch root: what an integrator installs to build a host.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
unpack() {
  dpkg --root="$root" --force-depends --force-not-root --unpack "$@" >>"$work/dpkg.log" 2>&1
}
check "dpkg --unpack libkelmacc1, kelmacc-common, libkelmacc-dev into a scratch root" \
  unpack "${deb[libkelmacc1]}" "${deb[kelmacc-common]}" "${deb[libkelmacc-dev]}" -- cat "$work/dpkg.log"
till="$work/till"
if cmake -S "$source_dir/examples/host" -B "$till" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  >"$work/till.log" 2>&1 &&
  cmake --build "$till" >>"$work/till.log" 2>&1; then
  pass "example till builds against libkelmacc-dev through find_package(kelmacc)"
  # The till without arguments prints its usage and exits with 2, having
  # loaded the scratch root's library (and touched no settings file).
  output=$("$till/kelmacc-example-till" 2>&1)
  status=$?
  lib=$(ldd "$till/kelmacc-example-till" | awk '$1 == "libkelmacc.so.1" {print $3}')
  if [ $status -eq 2 ] && [[ "$output" == usage:* ]] &&
    [ "$(realpath "$lib")" = "$(realpath "$root/usr/lib/libkelmacc.so.$version")" ]; then
    pass "example till runs on the scratch root's libkelmacc.so.1"
  else
    fail "example till runs on the scratch root's library: exit $status, library '$lib': $output"
  fi
else
  fail "example till builds against libkelmacc-dev through find_package(kelmacc)"
  cat "$work/till.log"
fi
check "dpkg --unpack kelmacc-tools beside them" unpack "${deb[kelmacc-tools]}" -- cat "$work/dpkg.log"
listed=$(dpkg --root="$root" -l 2>/dev/null | awk '/^iU/ {print $2}' | LC_ALL=C sort | tr '\n' ' ')
check "the scratch root lists the four packages" \
  test "$listed" = "kelmacc-common kelmacc-tools libkelmacc-dev libkelmacc1 " -- echo "  listed: $listed"

# 4. kelmacc-common's maintainer scripts.
control=$work/control/kelmacc-common
parses() { [ -x "$1" ] && sh -n "$1"; }
for script in postinst postrm; do
  check "kelmacc-common: $script is executable and parses (sh -n)" parses "$control/$script"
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
  case $script in /*) ;; *) script=$control/$script ;; esac
  rm -f "$work/calls.log" "$work/group-exists" "$work/override-exists"
  for state in "$@"; do touch "$work/$state"; done
  if PATH="$doubles:$PATH" sh "$script" "$arg" >/dev/null 2>&1; then
    cat "$work/calls.log" 2>/dev/null
  else
    echo "exit $?"
  fi
}
# The package's own script, pointed at a directory of this test that holds no
# settings file yet: what the build's settings directory holds (a till of
# another test may have written there) changes nothing below.
name=$(basename "$(sed -n 's/^settings_file="\(.*\)"$/\1/p' "$control/postinst")")
point_postinst() {
  sed -e "s|^settings_dir=.*|settings_dir=\"$1\"|" \
    -e "s|^settings_file=.*|settings_file=\"$1/$name\"|" \
    "$control/postinst" >"$2"
}
check "postinst: the settings directory is $settings_dir" \
  grep -qxF "settings_dir=\"$settings_dir\"" "$control/postinst" -- \
  grep '^settings_dir=' "$control/postinst"
d=$work/settings-new
point_postinst "$d" "$work/postinst-new"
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
chmod 2770 $d" "$work/postinst-new" configure
expect "postinst configure again: keeps the group" \
  "getent group kelmacc
mkdir -p $d
dpkg-statoverride --list $d
chown root:kelmacc $d
chmod 2770 $d" "$work/postinst-new" configure group-exists
expect "postinst configure: leaves an administrator's statoverride" \
  "getent group kelmacc
mkdir -p $d
dpkg-statoverride --list $d" "$work/postinst-new" configure group-exists override-exists
# Files that earlier writers left with their own group and umask: a copy of
# the script pointed at a scratch directory finds them.
scratch=$work/settings
mkdir -p "$scratch"
point_postinst "$scratch" "$work/postinst-scratch"
printf '[Temp]\r\n' >"$scratch/$name"
chmod 0644 "$scratch/$name"
: >"$scratch/$name.lock"
chmod 0600 "$scratch/$name.lock"
expect "postinst configure: gives the group the files earlier writers made" \
  "getent group kelmacc
mkdir -p $scratch
dpkg-statoverride --list $scratch
chown root:kelmacc $scratch
chmod 2770 $scratch
chown :kelmacc $scratch/$name
chmod g+rw $scratch/$name
chown :kelmacc $scratch/$name.lock
chmod g+rw $scratch/$name.lock" "$work/postinst-scratch" configure group-exists
chmod 0444 "$scratch/$name"
expect "postinst configure: leaves a settings file no one may write" \
  "getent group kelmacc
mkdir -p $scratch
dpkg-statoverride --list $scratch
chown root:kelmacc $scratch
chmod 2770 $scratch
chown :kelmacc $scratch/$name.lock
chmod g+rw $scratch/$name.lock" "$work/postinst-scratch" configure group-exists
expect "postinst abort-upgrade: does nothing" "" postinst abort-upgrade
expect "postinst with an unknown argument fails" "exit 1" postinst no-such-action
expect "postrm purge: removes $settings_dir" "rm -rf $settings_dir" postrm purge
expect "postrm remove: keeps $settings_dir" "" postrm remove

finish
