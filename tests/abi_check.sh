#!/usr/bin/env bash
# The ABI check of libkelmacc: compares the library of this build, with its
# debug information, against the ABI description of the library's first
# release of this soname (tests/abi/libkelmacc.so.1.abi.xz, abidw output):
# the exported functions and variables (the version script and KELMACC_API
# choose them) and every type they reach, with its layout.
#   abi_check.sh LIBRARY DESCRIPTION.xz WORK-DIR
#     passes when the interface is the same or only grew; fails, printing
#     abidiff's report, on an incompatible change (a function, variable or
#     type of the interface removed or changed) unless the library has a new
#     soname, whose first release then needs a description of its own.
#   abi_check.sh --write LIBRARY DESCRIPTION.xz WORK-DIR
#     writes the description of LIBRARY (when a new soname is released).
# LIBRARY may also be an abidw description, as the check's own test gives.
set -uo pipefail
write=0
if [ "${1:-}" = --write ]; then write=1; shift; fi
library=$1 description=$2 work=$3
mkdir -p "$work"
abidw_options=(--no-corpus-path --no-show-locs --no-comp-dir-path
  --type-id-style hash)

if [ $write -eq 1 ]; then
  abidw "${abidw_options[@]}" --out-file "$work/new.abi" "$library" &&
    xz -9 -c "$work/new.abi" >"$description" &&
    echo "wrote $description"
  exit
fi

xz -dc "$description" >"$work/release.abi" || {
  echo "FAILED: cannot read $description"
  exit 1
}
old_soname=$(sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$work/release.abi")
case "$library" in
*.abi) new_soname=$(sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$library") ;;
*) new_soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') ;;
esac
if [ -z "$old_soname" ] || [ -z "$new_soname" ]; then
  echo "FAILED: no soname in the description ($old_soname) or the library ($new_soname)"
  exit 1
fi
if [ "$old_soname" != "$new_soname" ]; then
  echo "ok: $new_soname is a new soname ($old_soname before): its first release needs"
  echo "    an ABI description of its own (abi_check.sh --write)"
  exit 0
fi

abidiff --no-added-syms "$work/release.abi" "$library" >"$work/report.txt" 2>&1
rc=$?
cat "$work/report.txt"
# abidiff's exit code is a bit set: 1 error, 2 usage, 4 a change, 8 a
# change it knows is incompatible (a symbol removed). A change of a type the
# interface reaches (its size, a member, a base, a virtual function) sets 4
# only, and breaks hosts as surely: everything but an addition fails.
if [ $((rc & 3)) -ne 0 ]; then
  echo "FAILED: abidiff could not compare (exit $rc)"
  exit 1
fi
if [ $((rc & 8)) -ne 0 ] ||
  grep -Eq '(^|[^0-9])[1-9][0-9]* (Removed|Changed)' "$work/report.txt"; then
  echo "FAILED: an incompatible change of the interface of $new_soname without a new soname"
  exit 1
fi
if [ $((rc & 4)) -ne 0 ]; then
  echo "ok: the interface of $new_soname changed compatibly (see above)"
else
  echo "ok: the interface of $new_soname is that of its first release"
fi
