#!/usr/bin/env bash
# Runs a Windows build's programs under Wine for CTest (see
# cmake/wine_tests.cmake, which configures a wrapper per build that sets
# KELMACC_WINE_STATE and KELMACC_WINE_BITS and calls this script).
#
#   wine-harness.sh run PROGRAM.exe ARGS...  one program, under `timeout`
#   wine-harness.sh setup                   the fixture before the first test
#   wine-harness.sh cleanup                 the fixture after the last test
#
# Everything lives in KELMACC_WINE_STATE (inside the build tree): the prefix,
# its log, the Xvfb display number and process id. `setup` makes a fresh
# prefix (wineboot --init, then wineserver -w), sets the virtual desktop keys
# and starts an Xvfb of its own on a free display (-displayfd); `cleanup` stops
# the Wine server and Xvfb and removes the prefix, so
# the next run starts fresh again. `run` makes the prefix itself when it is
# missing, because CTest lists the tests of a program (gtest discovery at test
# time) before the setup fixture runs. A lock keeps the prefix made once.
#
# Every Wine call has a time limit, so a stalled Wine fails the test that met
# it instead of hanging the run: KELMACC_WINE_TIMEOUT seconds for a program
# (default 90), longer for booting a prefix.
set -euo pipefail

state=${KELMACC_WINE_STATE:?KELMACC_WINE_STATE is not set}
bits=${KELMACC_WINE_BITS:?KELMACC_WINE_BITS is not set}
run_timeout=${KELMACC_WINE_TIMEOUT:-90}
# The virtual desktop's size and the Xvfb screen's (a state folder of a test
# of its own may want larger ones, e.g. for windows at 144 dpi).
desktop_size=${KELMACC_WINE_DESKTOP:-800x600}
screen_size=${KELMACC_WINE_SCREEN:-1024x768x24}

export WINEPREFIX=$state/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer at boot: the tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
case $bits in
  64) export WINEARCH=win64 wine=/usr/lib/wine/wine64 ;;
  32) export WINEARCH=win32 wine=/usr/lib/wine/wine ;;
  *) echo "wine-harness: KELMACC_WINE_BITS must be 32 or 64" >&2; exit 2 ;;
esac
wineserver=/usr/lib/wine/wineserver
ready=$WINEPREFIX/.kelmacc-ready
log=$state/prefix.log

# Makes the prefix once: boots it, waits for the boot's processes to end, and
# sets the keys that put every window on one virtual desktop (without a window
# manager on Xvfb each window close otherwise waits for one).
prepare_prefix() {
  mkdir -p "$state"
  exec 9>"$state/lock"
  if ! flock -w 300 9; then
    echo "wine-harness: timed out waiting for the prefix lock" >&2
    return 1
  fi
  if [ ! -e "$ready" ]; then
    rm -rf "$WINEPREFIX"
    {
      echo "== wineboot --init ($(date -u +%T))"
      timeout -k 5 240 "$wine" wineboot --init
      # Wine does not find the Tahoma of its own font package (fonts-wine)
      # by itself and draws "Tahoma" with DejaVu Sans, which is wider: the
      # windows' captions then do not fit. Windows always has Tahoma; the
      # package's regular face installed in the prefix stands in for it.
      # Not its bold face: that one draws at regular weight, so the windows'
      # bold labels and keys would show regular. Without it Wine makes the
      # bold from the regular face, as Windows has a real Tahoma Bold.
      for font in /usr/share/wine/fonts/tahoma.ttf; do
        if [ -f "$font" ]; then
          cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
        fi
      done
      echo "== wineserver -w ($(date -u +%T))"
      timeout -k 5 240 "$wineserver" -w
      timeout -k 5 60 "$wine" reg add 'HKCU\Software\Wine\Explorer' \
        /v Desktop /d Default /f
      timeout -k 5 60 "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' \
        /v Default /d "$desktop_size" /f
      timeout -k 5 240 "$wineserver" -w
      echo "== ready ($(date -u +%T))"
    } >>"$log" 2>&1 </dev/null || {
      echo "wine-harness: making the Wine prefix failed; $log says:" >&2
      tail -n 20 "$log" >&2
      return 1
    }
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
}

start_xvfb() {
  stop_xvfb
  rm -f "$state/display"
  # Xvfb writes the number of the display it found free to descriptor 3. It
  # runs in its own session with no descriptor of CTest's, so that CTest does
  # not wait for it when this fixture ends.
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen_size" \
    3>"$state/display.new" </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do
    if grep -q '^[0-9][0-9]*$' "$state/display.new" 2>/dev/null; then
      mv "$state/display.new" "$state/display"
      return 0
    fi
    sleep 0.1
  done
  echo "wine-harness: Xvfb did not report a display; $state/xvfb.log says:" >&2
  cat "$state/xvfb.log" >&2
  return 1
}

stop_xvfb() {
  if [ -s "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

use_display() {
  if [ -s "$state/display" ]; then
    DISPLAY=:$(cat "$state/display")
    export DISPLAY
  else
    unset DISPLAY
  fi
}

# Wine's Unix-side loader sometimes aborts in glibc's exit-time teardown after
# the Windows program has ended (a Wine/glibc fault, not the program's):
# ld.so prints this line and the process exits with 127, whatever the program
# returned. Only a run that ends with exactly that status and this line is run
# once more, and says so; every other failure counts at once.
ld_so_exit_fault="Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion \`ns != LM_ID_BASE || i == nloaded' failed!"

# Runs the program once under the time limit; its output goes to this
# script's stdout and stderr as it comes, and its stderr also to $errors.
run_once() {
  local statuses
  {
    timeout -k 5 "$run_timeout" "$wine" "$@" 2>&1 >&3 3>&- |
      tee "$errors" >&2 3>&-
    statuses=("${PIPESTATUS[@]}")
  } 3>&1
  return "${statuses[0]}"
}

case ${1:-} in
  run)
    shift
    prepare_prefix
    use_display
    errors=$(mktemp "$state/stderr.XXXXXX")
    trap 'rm -f "$errors"' EXIT
    status=0
    run_once "$@" || status=$?
    if [ "$status" -eq 127 ] && grep -qF "$ld_so_exit_fault" "$errors"; then
      echo "wine-harness: Wine's loader failed at exit ($ld_so_exit_fault" \
        "exit status 127); running $1 once more" >&2
      status=0
      run_once "$@" || status=$?
      if [ "$status" -eq 127 ] && grep -qF "$ld_so_exit_fault" "$errors"; then
        echo "wine-harness: the loader failed at exit again; not retried" >&2
      fi
    fi
    exit "$status"
    ;;
  setup)
    prepare_prefix
    start_xvfb
    use_display
    # A server for the run, started here with none of CTest's descriptors:
    # a server that a test's first Wine process started would hold that
    # test's output open, and CTest would wait for it to quit. A server left
    # by the listing of the tests is let go first. It stays 300 s after its
    # last client, so an interrupted run leaves it behind for no longer.
    timeout -k 5 60 "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    "$wineserver" -p300 </dev/null >/dev/null 2>&1 || true
    # The same for Wine's own services (services.exe, winedevice, ...), which
    # the first program starts and which live as long as the server: they are
    # started here, so no test's output is held open by them.
    timeout -k 5 120 "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    echo "Wine prefix $WINEPREFIX ready (win$bits), Xvfb on $DISPLAY"
    ;;
  cleanup)
    timeout -k 5 60 "$wineserver" -k 2>/dev/null || true
    timeout -k 5 60 "$wineserver" -w 2>/dev/null || true
    stop_xvfb
    rm -rf "$WINEPREFIX"
    echo "Wine server stopped, prefix removed"
    ;;
  *)
    echo "usage: wine-harness.sh run PROGRAM ARGS... | setup | cleanup" >&2
    exit 2
    ;;
esac
