#!/usr/bin/env bash
# Fuzzes the sheet reader, whole runs, the GDSII layout reader and study files (read and
# prepared) for a given time per target:
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#     (targets: sheet_reader run layout_reader study_file)
#
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/libfuzzer, replays
# the saved regression cases, then fuzzes each target from its seeds (fuzz/seeds, the
# examples and the test fixtures; fuzz/layout_seeds and the example layouts for the
# layout reader; fuzz/study_seeds and the examples' study files for study files) plus the
# corpus grown by earlier runs in
# build-fuzz/corpus. A finding is saved under build-fuzz/findings/<target>/ and makes
# the script exit non-zero; copy it to fuzz/regressions/<target>/ once it is fixed.
# Without clang's fuzzer runtime (or with PROXSIM_FUZZ_REPLAY_ONLY=1) it builds the
# replay main with the default compiler and only replays the seeds and regression cases.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(sheet_reader run layout_reader study_file)
jobs=${PROXSIM_FUZZ_BUILD_JOBS:-8}
# Runs write a sheet and a map per input; a memory-backed folder keeps that off the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

seed_dirs() {
  # Every shipped example sheet and every sheet fixture of the tests is a seed.
  local target=$1 seeds=build-fuzz/seeds/$1
  rm -rf "$seeds" && mkdir -p "$seeds"
  local n=0 f
  if [ "$target" = layout_reader ]; then
    # Every committed layout is a seed: the reader's own and the examples'.
    cp fuzz/layout_seeds/* "$seeds"/
    while IFS= read -r -d '' f; do
      cp "$f" "$seeds/example-$n.gds"; n=$((n + 1))
    done < <(find examples -type f -name '*.gds' -print0 2>/dev/null)
    echo "$seeds fuzz/regressions/$target"
    return
  fi
  if [ "$target" = study_file ]; then
    # Every committed study file is a seed, beside the target's own.
    cp fuzz/study_seeds/* "$seeds"/
    while IFS= read -r -d '' f; do
      cp "$f" "$seeds/example-$n.toml"; n=$((n + 1))
    done < <(find examples tests -type f -name '*.toml' -size -64k -print0 2>/dev/null)
    echo "$seeds fuzz/regressions/$target"
    return
  fi
  cp fuzz/seeds/* "$seeds"/
  while IFS= read -r -d '' f; do
    cp "$f" "$seeds/fixture-$n.txt"; n=$((n + 1))
  done < <(find examples tests/data -type f \( -name 'IN_FM*' -o -name '*.sheet' -o -name '*sheet*.txt' \) -print0 2>/dev/null)
  echo "$seeds fuzz/regressions/$target"
}

have_libfuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' > "$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

if [ "${PROXSIM_FUZZ_REPLAY_ONLY:-0}" = 1 ] || ! have_libfuzzer; then
  echo "fuzz: no libFuzzer run (clang with its fuzzer runtime missing, or replay asked for); replaying the saved inputs only"
  cmake -S fuzz -B build-fuzz/replay -DPROXSIM_FUZZ_ENGINE=replay >/dev/null
  cmake --build build-fuzz/replay -j "$jobs" >/dev/null
  for target in "${targets[@]}"; do
    # shellcheck disable=SC2046
    build-fuzz/replay/fuzz_"$target" $(seed_dirs "$target")
  done
  exit 0
fi

cmake -S fuzz -B build-fuzz/libfuzzer -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz/libfuzzer -j "$jobs" >/dev/null
status=0
for target in "${targets[@]}"; do
  binary=$root/build-fuzz/libfuzzer/fuzz_$target
  corpus=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  read -r seeds regressions < <(seed_dirs "$target")
  dict=fuzz/sheet.dict
  [ "$target" != layout_reader ] || dict=fuzz/layout.dict
  [ "$target" != study_file ] || dict=fuzz/study.dict
  echo "== fuzz $target: replaying regression cases"
  "$binary" -runs=0 "$regressions" "$seeds"
  echo "== fuzz $target: ${seconds}s"
  log=build-fuzz/fuzz_$target.log
  # A run that takes more than 10 s on these grids counts as a hang.
  # An input may take as long as the engine's bounded work allows: the source's sampling check
  # counts up to about a second of Release work, which the instrumented build runs many times
  # slower, so a unit is a hang only past 120 s. The seed is fixed, so a run repeats.
  if ! "$binary" -max_total_time="$seconds" -timeout=120 -seed=1 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -dict="$dict" -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz $target: FOUND a failing input, saved under $findings/"
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz $target: ${runs:-?} executions in ${seconds}s, nothing found ($(ls "$corpus" | wc -l) inputs in the corpus)"
done
exit $status
