#!/usr/bin/env bash
# Builds the library, the host simulator and the printer test program
# (build/release/kelmacc-printer-test), and runs a deduction on the demo
# store: the real "Validation" window when there is a display, otherwise the
# demo script on the headless toolkit. Extra arguments go to kelmacc-host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target kelmacc-host kelmacc-printer-test

# The settings file lives at the path fixed at build time; its directory must
# exist and be writable by the user who runs the host.
settings=$(sed -n 's/^KELMACC_SETTINGS_PATH:STRING=//p' build/release/CMakeCache.txt)
dir=$(dirname "$settings")
if [ ! -w "$dir" ] && [ "$(id -u)" -ne 0 ]; then
  echo "Making $dir writable for $(id -un) (the settings file's directory)"
  sudo install -d -m 0755 -o "$(id -u)" -g "$(id -g)" "$dir"
fi

echo "Built build/release/kelmacc-printer-test too: start it on a display to" \
  "print the sample receipt."
demo_day=(--bus-date 2014-03-15)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec build/release/kelmacc-host "${demo_day[@]}" "$@"
fi
echo "No display here: running the demo script host/demo.script on the headless toolkit instead."
exec build/release/kelmacc-host "${demo_day[@]}" --script host/demo.script "$@"
