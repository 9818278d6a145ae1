#!/usr/bin/env bash
# The whole test suite: builds, runs every CTest test, then the extra stages in
# scripts/ci.d (sanitizer build, fuzzing, the Windows build under Wine). Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
shopt -s nullglob
for stage in scripts/ci.d/*.sh; do
  echo "== $stage"
  bash "$stage"
done
