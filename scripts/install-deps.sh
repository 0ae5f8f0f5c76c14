#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the host simulator
# need, when any of them is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsqlite3-dev sqlite3
  unixodbc unixodbc-dev libsqliteodbc
  qt6-base-dev libgl-dev fonts-wine
  poppler-utils fonts-wqy-microhei
  postgresql odbc-postgresql
  mingw-w64 mingw-w64-tools wine wine64 xvfb
  wine32:i386
  libwine-dev
  gcc-multilib g++-multilib libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
  libsqlite3-0:i386
  dpkg-dev lintian abigail-tools xz-utils
  wixl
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
# The 32-bit Wine and the 32-bit libraries its tests load come from i386.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
