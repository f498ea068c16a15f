#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavril needs.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config sqlite3
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite
  fonts-roboto fonts-liberation
  g++-multilib
  libzbar-dev libqrencode-dev
  poppler-utils zbar-tools cups cups-client printer-driver-cups-pdf
  clang libclang-rt-14-dev clang-format
  libquazip1-qt5-dev python3-openpyxl libreoffice-calc-nogui libxlsxwriter-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
  strace e2fsprogs dosfstools mount
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
