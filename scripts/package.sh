#!/usr/bin/env bash
# Builds the Debian package build-package/proxsim_<version>_<arch>.deb: configures a
# build of the library, the program and its man page for the prefix /usr (so the
# libraries go to Debian's multiarch folder) without tests or benchmarks, builds it,
# and runs `cpack -G DEB` there. Prints the absolute path of the package.
#   usage: scripts/package.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${1:-build-package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPROXSIM_TESTS=OFF -DPROXSIM_BENCH=OFF >/dev/null
cmake --build "$build" -j "${PROXSIM_JOBS:-$(nproc)}"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package=$(cd "$build" && pwd)/proxsim_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "package: cpack made no $package" >&2; exit 1; }
echo "$package"
