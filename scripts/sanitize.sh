#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (the first finding aborts: no recovery) and runs the whole CTest suite
# there. Exits non-zero when the build or any test fails.
#
#   scripts/sanitize.sh [extra ctest arguments, e.g. -R robustness]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PROXSIM_SANITIZE_JOBS:-8}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j "$jobs"
# Leaks count as failures too, except the caches that fontconfig (under Cairo's text)
# keeps for the life of the process by design.
cat > build-asan/lsan.supp <<'SUPP'
leak:libfontconfig.so
SUPP
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/build-asan/lsan.supp:print_suppressions=0}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-asan --output-on-failure -j "$jobs" "$@"
