#!/usr/bin/env bash
# Cross-builds the Windows DLLs with Debian's MinGW-w64, installing the compilers when
# missing: build-win32/proxsim.dll (32-bit, what the existing hosts load) and
# build-win64/proxsim.dll, each with host/windows_host.exe and host/fresnel_table_dump.exe
# beside it. The folders go under OUTPUT_ROOT, the project folder by default.
#   usage: scripts/build-windows.sh [OUTPUT_ROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
root=${1:-$source_dir}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=${PROXSIM_JOBS:-$(nproc)}

bash scripts/setup-windows.sh --compilers-only

for target in win32:i686 win64:x86_64; do
  name=${target%%:*}
  toolchain=$source_dir/cmake/toolchains/mingw-${target##*:}.cmake
  build=$root/build-$name
  # Only the library: the tests, benchmarks and program run on the build machine.
  cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DPROXSIM_TESTS=OFF -DPROXSIM_BENCH=OFF -DPROXSIM_CLI=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  cmake -S "$source_dir/tools/windows_host" -B "$build/host" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DPROXSIM_CORE_LIBRARY="$build/libproxsim_core.a" >/dev/null
  cmake --build "$build/host" -j "$jobs"
  echo "build-windows: $build/proxsim.dll"
done
