#!/usr/bin/env bash
# Installs what the Windows cross-build and its test under Wine need, when missing:
# the MinGW-w64 compilers for both targets and Wine with its 32-bit half (wine32 is an
# i386 package, so the i386 architecture is added first). Safe to rerun.
#   usage: scripts/setup-windows.sh [--compilers-only]
set -euo pipefail
source "$(dirname "$0")/packages.sh"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64)
if [ "${1:-}" != --compilers-only ]; then
  packages+=(wine wine32:i386 wine64)
  if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
    echo "setup-windows: adding the i386 architecture for wine32"
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
fi

install_missing_packages setup-windows "${packages[@]}"
