#!/usr/bin/env bash
# CI stage: the Windows DLLs, cross-built and run under Wine by the Windows host, against
# the Linux library map by map (tests/windows/compare.sh). Installs the MinGW-w64
# compilers and Wine first when they are missing. Exits non-zero on any failure.
# The Linux side comes from the build folder of scripts/build.sh, or PROXSIM_LINUX_BUILD.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup-windows.sh
bash scripts/build-windows.sh
linux_build=${PROXSIM_LINUX_BUILD:-build}
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$linux_build" -j "${PROXSIM_JOBS:-$(nproc)}" --target proxsim proxsim_linux_host fresnel_table_dump
for bits in 32 64; do
  echo "== Windows $bits-bit DLL under Wine against Linux"
  bash tests/windows/compare.sh "build-win$bits" "$linux_build/proxsim_linux_host" \
    "$linux_build/libproxsim.so" "$linux_build/fresnel_table_dump"
done
