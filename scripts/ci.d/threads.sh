#!/usr/bin/env bash
# CI stage: the study engine's tests under ThreadSanitizer, in build-tsan/: studies run at
# once from threads, each run's own worker threads, and one prepared exact plan (finite and
# periodic masks) run from two threads at once.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${PROXSIM_SANITIZE_JOBS:-8}
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROXSIM_BENCH=OFF -DPROXSIM_PYTHON=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$jobs" --target study_physics_test study_threads_test study_file_tests exact_threads_test
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
./build-tsan/study_threads_test
./build-tsan/exact_threads_test
./build-tsan/study_physics_test --gtest_filter='StudyRun.*'
# Sheets read as studies from threads while sheet runs read sheets.
./build-tsan/study_file_tests --gtest_filter='SheetStudy.LeavesTheSheetPathsRecordAlone'
