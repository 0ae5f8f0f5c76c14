#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the host simulator
# need, when any of them is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  googletest libgtest-dev
  libsqlite3-dev sqlite3
  unixodbc unixodbc-dev libsqliteodbc
  qt6-base-dev libgl-dev fonts-wine
  poppler-utils fonts-wqy-microhei
  postgresql odbc-postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
