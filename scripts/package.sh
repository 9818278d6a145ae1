#!/usr/bin/env bash
# Builds the Debian packages build-package/proxsim_<version>_<arch>.deb (the program,
# the libraries, the man page, the docs and examples) and
# build-package/python3-proxsim_<version>_<arch>.deb (the Python module for Debian's
# python3): configures a build for the prefix /usr (so the libraries go to Debian's
# multiarch folder and the module to /usr/lib/python3/dist-packages) without tests or
# benchmarks, builds it, and runs `cpack -G DEB` there. A build folder left by another
# copy of the tree is made afresh. Prints the absolute paths of the two packages, the
# program's last.
#   usage: scripts/package.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build_folder.sh
build=${1:-build-package}
fresh_build_folder "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPROXSIM_TESTS=OFF -DPROXSIM_BENCH=OFF -DPROXSIM_PYTHON_INSTALL_DIR:STRING=lib/python3/dist-packages >/dev/null
cmake --build "$build" -j "${PROXSIM_JOBS:-$(nproc)}"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
folder=$(cd "$build" && pwd)
for name in python3-proxsim proxsim; do
  package=$folder/${name}_${version}_$arch.deb
  [ -f "$package" ] || { echo "package: cpack made no $package" >&2; exit 1; }
  echo "$package"
done
