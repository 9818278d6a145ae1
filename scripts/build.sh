#!/usr/bin/env bash
# Configures and builds proxsim in build/ (Release, warnings as errors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
# The Python module, for Debian's /usr/bin/python3 (its site-packages), so that
# `import proxsim` works after this script.
if [ -f build/python/proxsim/__init__.py ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" cmake --install build --component python >/dev/null
fi
