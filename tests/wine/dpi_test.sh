#!/usr/bin/env bash
# Runs a Windows test program at another screen resolution, in a Wine prefix
# of its own made by the Wine harness (cmake/wine/wine-harness.sh with a
# state folder of this test's: a fresh prefix, an Xvfb and a virtual desktop,
# every Wine call under `timeout`, the prefix removed at the end), so that the
# suites of the build's own prefix keep 96 dpi while it runs.
#
#   dpi_test.sh STATE HARNESS BITS DPI PROGRAM.exe ARGS...
#
# The prefix's HKCU\Control Panel\Desktop\LogPixels is DPI before PROGRAM
# starts; Wine reads it when a program starts. Exits with PROGRAM's status.
set -uo pipefail
state=$1 harness=$2 bits=$3 dpi=$4
shift 4
export KELMACC_WINE_STATE=$state KELMACC_WINE_BITS=$bits
# The windows grow with the dpi: a desktop and a screen they fit on.
export KELMACC_WINE_DESKTOP=${KELMACC_WINE_DESKTOP:-1280x1024}
export KELMACC_WINE_SCREEN=${KELMACC_WINE_SCREEN:-1280x1024x24}
trap '"$harness" cleanup >/dev/null 2>&1 || true' EXIT
"$harness" setup || exit 1
"$harness" run reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
  /t REG_DWORD /d "$dpi" /f >/dev/null || exit 1
"$harness" run "$@"
